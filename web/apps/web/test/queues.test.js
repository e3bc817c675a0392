// Exports of all recordings wait for one another, with stand-in work the test finishes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ExportJobs, MAX_RUNNING_EXPORTS } from '../lib/jobs.js';

const settle = () => new Promise((resolve) => { setImmediate(resolve); });

test('exports of different recordings run one at a time; the others wait queued and may be cancelled', async () => {
  assert.equal(MAX_RUNNING_EXPORTS, 1);
  const jobs = new ExportJobs();
  const finish = {};
  const ran = [];
  let running = 0;
  let most = 0;
  const work = (name) => async () => {
    ran.push(name);
    running += 1;
    most = Math.max(most, running);
    await new Promise((resolve) => { finish[name] = resolve; });
    running -= 1;
    return { video: `${name}.mp4` };
  };
  const started = ['a', 'b', 'c'].map((name) => jobs.start(`/root/${name}`, 'video', work(name)));
  assert.deepEqual(started.map((j) => [j.state, j.queued]), [['running', false], ['running', true], ['running', true]]);
  await settle();
  assert.deepEqual(ran, ['a']);
  assert.throws(() => jobs.start('/root/b', 'guide', work('b again')), { status: 409 }, 'a queued export counts as running');

  const cancelled = await jobs.cancel('/root/c');
  assert.deepEqual([cancelled.state, cancelled.queued], ['cancelled', false]);
  finish.a();
  await settle();
  assert.equal(jobs.get('/root/a').state, 'done');
  assert.deepEqual([jobs.get('/root/b').state, jobs.get('/root/b').queued], ['running', false]);
  assert.deepEqual(ran, ['a', 'b'], 'the cancelled export never ran');

  const late = jobs.start('/root/d', 'video', work('d'));
  assert.equal(late.queued, true);
  const gone = jobs.cancelAll();
  finish.b();
  await gone;
  assert.equal(jobs.get('/root/d').state, 'cancelled');
  assert.deepEqual(ran, ['a', 'b']);
  assert.equal(most, 1);
});
