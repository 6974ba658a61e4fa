// Serves the functions of backend/functions the way the hosted edge runtime does:
// POST /functions/v1/<name> goes to the default export of <name>/index.ts. Listens on a free
// loopback port and writes its address into the file given as the only argument.

(globalThis as Record<string, unknown>).pictallyEdgeRunner = true;

type Handler = (req: Request) => Promise<Response>;

const root = new URL("../../backend/functions/", import.meta.url);
const handlers = new Map<string, Handler>();
for await (const entry of Deno.readDir(root)) {
    if (!entry.isDirectory || entry.name.startsWith("_")) continue;
    const module = await import(new URL(`${entry.name}/index.ts`, root).href);
    handlers.set(entry.name, module.default);
}

const readyFile = Deno.args[0];
Deno.serve({
    hostname: "127.0.0.1",
    port: 0,
    onListen: ({ port }) => Deno.writeTextFileSync(readyFile, `http://127.0.0.1:${port}`),
}, (req) => {
    const name = /^\/functions\/v1\/([A-Za-z0-9_-]+)$/.exec(new URL(req.url).pathname)?.[1];
    const handler = name ? handlers.get(name) : undefined;
    if (!handler) {
        return Response.json({ code: "NOT_FOUND", message: "Requested function was not found" }, { status: 404 });
    }
    return handler(req);
});
