// A stand-in for the recorder's side of the bridge, run inside the page before its own
// scripts. It speaks the protocol the recorder speaks: one "quillory:reply" per request,
// delivered later (never during postMessage), and "quillory:state" pushes on demand.
// Tests steer it through window.__bridge: answers per method, calls seen, pushState(),
// sourcesChanged() (windows opened or closed).
export function installFakeBridge(answers) {
  const snapshot = {
    state: 'idle', capturingSelf: false, lastError: null, startedAtMs: null, lastRecordingFolder: null,
  };
  const bridge = {
    calls: [],
    answers: { ...answers },
    state: snapshot,
    sourcesChanged() {
      window.dispatchEvent(new CustomEvent('quillory:sources', { detail: {} }));
    },
    pushState(patch) {
      Object.assign(bridge.state, patch);
      window.dispatchEvent(new CustomEvent('quillory:state', { detail: JSON.parse(JSON.stringify(bridge.state)) }));
    },
  };
  const reply = (detail) => window.dispatchEvent(new CustomEvent('quillory:reply', { detail }));
  window.__bridge = bridge;
  window.webkit = {
    messageHandlers: {
      quillory: {
        postMessage(body) {
          const message = JSON.parse(JSON.stringify(body));
          bridge.calls.push(message);
          setTimeout(() => {
            const answer = bridge.answers[message.method];
            if (answer === 'hold') return; // the test answers later, or never
            if (message.method === 'getState') {
              reply({ id: message.id, ok: true, result: bridge.state });
            } else if (message.method === 'startRecording' && answer === undefined) {
              bridge.state.state = 'preparing';
              reply({ id: message.id, ok: true, result: bridge.state });
            } else if (message.method === 'stopRecording' && answer === undefined) {
              if (bridge.state.state === 'recording') bridge.state.state = 'stopping';
              reply({ id: message.id, ok: true, result: bridge.state });
            } else if (answer === undefined) {
              reply({ id: message.id, ok: false, error: `Unknown method: ${message.method}` });
            } else if (answer.error !== undefined) {
              reply({ id: message.id, ok: false, error: answer.error });
            } else {
              reply({ id: message.id, ok: true, result: answer.result });
            }
          }, 20);
        },
      },
    },
  };
}
