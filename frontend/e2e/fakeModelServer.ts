// An OpenAI-compatible model server on 127.0.0.1 (what LM Studio serves), for the UI's
// end-to-end tests: POST /v1/chat/completions with "stream" true streams server-sent
// events shaped as the Chat Completions stream (role chunk, content chunks, a finish
// chunk, "data: [DONE]"); without it (the connection test) it answers one
// chat.completion object. GET /v1/models lists the one model. Each stream takes the next
// queued reply, else the default answer; a reply can cut the connection after some
// chunks, hold it open after them until the client leaves, or fail with an HTTP error
// body.
import { createServer } from 'node:http';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export type Reply =
  | { kind: 'answer'; pieces: string[] }
  | { kind: 'cut'; pieces: string[] }
  | { kind: 'hold'; pieces: string[] }
  | { kind: 'error'; status: number; message: string };

export interface FakeModelServer {
  baseUrl: string;
  // The request bodies of the streams asked for, in order.
  requests: { model: string; messages: { role: string; content: string }[]; stream?: boolean }[];
  // How many held replies the client has left.
  held: { left: number };
  queue(reply: Reply): void;
  close(): Promise<void>;
}

export const fakeModel = 'fake-model';

function chunk(delta: Record<string, string>, finish: string | null): string {
  const body = {
    id: 'chatcmpl-fake',
    object: 'chat.completion.chunk',
    created: 1700000000,
    model: fakeModel,
    choices: [{ index: 0, delta, logprobs: null, finish_reason: finish }],
  };
  return `data: ${JSON.stringify(body)}\n\n`;
}

// The answer to a request without "stream": one word, cut at its one-token limit.
function completion(): Record<string, unknown> {
  return {
    id: 'chatcmpl-fake',
    object: 'chat.completion',
    created: 1700000000,
    model: fakeModel,
    choices: [{ index: 0, message: { role: 'assistant', content: 'Hi' }, logprobs: null, finish_reason: 'length' }],
    usage: { prompt_tokens: 8, completion_tokens: 1, total_tokens: 9 },
  };
}

async function readBody(req: IncomingMessage): Promise<string> {
  let text = '';
  for await (const part of req) text += String(part);
  return text;
}

export async function startFakeModelServer(defaultAnswer: string[]): Promise<FakeModelServer> {
  const replies: Reply[] = [];
  const requests: FakeModelServer['requests'] = [];
  const held = { left: 0 };
  const stream = async (res: ServerResponse, reply: Reply): Promise<void> => {
    if (reply.kind === 'error') {
      res.writeHead(reply.status, { 'Content-Type': 'application/json' });
      res.end(
        JSON.stringify({
          error: { message: reply.message, type: 'requests', param: null, code: 'rate_limit_exceeded' },
        }),
      );
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    res.write(chunk({ role: 'assistant', content: '' }, null));
    for (const piece of reply.pieces) {
      res.write(chunk({ content: piece }, null));
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
    if (reply.kind === 'cut') {
      res.socket?.destroy();
      return;
    }
    if (reply.kind === 'hold') {
      await new Promise((resolve) => res.once('close', resolve));
      held.left += 1;
      return;
    }
    res.write(chunk({}, 'stop'));
    res.end('data: [DONE]\n\n');
  };
  const server = createServer((req, res) => {
    void (async () => {
      const body = await readBody(req);
      if (req.method === 'GET' && req.url === '/v1/models') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: [{ id: fakeModel, object: 'model' }] }));
        return;
      }
      if (req.method === 'POST' && req.url === '/v1/chat/completions') {
        const request = JSON.parse(body) as FakeModelServer['requests'][number];
        if (request.stream !== true) {
          res.writeHead(200, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify(completion()));
          return;
        }
        requests.push(request);
        await stream(res, replies.shift() ?? { kind: 'answer', pieces: defaultAnswer });
        return;
      }
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end(
        JSON.stringify({ error: { message: 'not found', type: 'invalid_request_error', param: null, code: null } }),
      );
    })();
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    held,
    queue: (reply) => replies.push(reply),
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
