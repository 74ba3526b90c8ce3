// Runs an official SDK's stream reader over a recorded event stream, as if
// the proxy had answered a streamed request with it, and prints what the
// reader made of it as one JSON line: {"ok":true,"result":...} with the
// final message or response, or {"ok":false,"error":"..."}.
//
// usage: node streaming_sdk_check.cjs anthropic|responses SDK_FOLDER STREAM_FILE

const fs = require('fs');

const [kind, sdkFolder, file] = process.argv.slice(2);
const body = fs.readFileSync(file);

// No network: every request of the client is answered with the recording.
async function answer() {
  return new Response(body, { status: 200, headers: { 'content-type': 'text/event-stream' } });
}

async function main() {
  const sdk = require(sdkFolder);
  if (kind === 'anthropic') {
    const Anthropic = sdk.default || sdk.Anthropic || sdk;
    const client = new Anthropic({ apiKey: 'k', baseURL: 'http://127.0.0.1:9', fetch: answer, maxRetries: 0 });
    const stream = client.messages.stream({
      model: 'm', max_tokens: 16, messages: [{ role: 'user', content: 'hi' }],
    });
    return stream.finalMessage();
  }
  if (kind === 'responses') {
    const OpenAI = sdk.default || sdk.OpenAI || sdk;
    const client = new OpenAI({ apiKey: 'k', baseURL: 'http://127.0.0.1:9', fetch: answer, maxRetries: 0 });
    const stream = client.responses.stream({ model: 'm', input: 'hi' });
    return stream.finalResponse();
  }
  throw new Error('unknown kind ' + kind);
}

main().then(
  (result) => process.stdout.write(JSON.stringify({ ok: true, result }) + '\n'),
  (error) => process.stdout.write(JSON.stringify({ ok: false, error: String(error && error.message || error) }) + '\n'),
);
