// How a server started by the recorder proves it is the one the recorder started: the
// recorder hands it a secret in its environment and asks GET /api/launch?challenge=HEX
// until the answer is HMAC-SHA-256(secret, HEX). Nothing else on the machine knows the
// secret, so nothing else can pass for the editor.
import crypto from 'node:crypto';

export const LAUNCH_PATH = '/api/launch';
const CHALLENGE = /^[0-9a-f]{64}$/;

export function launchProof(secret, challenge) {
  return crypto.createHmac('sha256', secret).update(challenge).digest('hex');
}

// The answer to a launch request, or null when `url` is not one. Without a secret (a
// development server, or one started by hand) the route does not exist.
export function answerLaunch(secret, url) {
  const [pathname, query = ''] = url.split('?');
  if (pathname !== LAUNCH_PATH) return null;
  if (!secret) return { status: 404, body: 'Not found.\n' };
  const challenge = new URLSearchParams(query).get('challenge') ?? '';
  if (!CHALLENGE.test(challenge)) return { status: 400, body: 'A challenge is 64 hex digits.\n' };
  return { status: 200, body: launchProof(secret, challenge) };
}
