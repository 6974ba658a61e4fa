// What every Pictally edge function shares: the caller's access token, the database session
// under the caller's role and claims, mail, and the storage API. The rules themselves live in
// the SQL functions of the schema `edge` (backend/migrations), which pictally-backend runs too.

import postgres from "npm:postgres@3.4.11";
import nodemailer from "npm:nodemailer@10.6.7";
import templates from "./mail_templates.json" with { type: "json" };

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Body = { [key: string]: unknown };
export type Sql = postgres.Sql;
export type Tx = postgres.TransactionSql;

export interface Caller {
    userId: string;
    claims: Record<string, unknown>;
}

/** A reply other than 200, with its JSON body. */
export class HttpError extends Error {
    constructor(readonly status: number, readonly body: Json) {
        super(typeof body === "object" && body !== null && "error" in body ? String(body.error) : `HTTP ${status}`);
    }
}

export function setting(name: string, fallback?: string): string {
    const value = Deno.env.get(name);
    if (value !== undefined && value !== "") return value;
    if (fallback !== undefined) return fallback;
    throw new Error(`the setting ${name} is missing`);
}

const uuidPattern = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
export const isUuid = (text: unknown): text is string => typeof text === "string" && uuidPattern.test(text);

export function stringField(body: Body, key: string): string {
    const value = body[key];
    return typeof value === "string" ? value : "";
}

// --- access tokens ---------------------------------------------------------------------------

function base64UrlDecode(text: string): Uint8Array<ArrayBuffer> | null {
    if (!/^[A-Za-z0-9_-]*$/.test(text)) return null;
    const padded = text.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((text.length + 3) % 4);
    try {
        return Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
    } catch {
        return null;
    }
}

function decodeJson(part: string): Record<string, unknown> | null {
    const bytes = base64UrlDecode(part);
    if (!bytes) return null;
    try {
        const value = JSON.parse(new TextDecoder().decode(bytes));
        return value !== null && typeof value === "object" && !Array.isArray(value) ? value : null;
    } catch {
        return null;
    }
}

let hmacKey: Promise<CryptoKey> | undefined;

/** The claims of an HS256 token signed with the project's JWT secret, or null. */
export async function verifyToken(
    token: string,
    nowSeconds = Date.now() / 1000,
): Promise<Record<string, unknown> | null> {
    const parts = token.split(".");
    if (parts.length !== 3) return null;
    const header = decodeJson(parts[0]);
    if (!header || header.alg !== "HS256") return null;
    const signature = base64UrlDecode(parts[2]);
    if (!signature) return null;
    hmacKey ??= crypto.subtle.importKey(
        "raw",
        new TextEncoder().encode(setting("PICTALLY_JWT_SECRET")),
        { name: "HMAC", hash: "SHA-256" },
        false,
        ["verify"],
    );
    const signed = new TextEncoder().encode(`${parts[0]}.${parts[1]}`);
    if (!(await crypto.subtle.verify("HMAC", await hmacKey, signature, signed))) return null;
    const claims = decodeJson(parts[1]);
    if (!claims) return null;
    const leeway = 30;
    for (const key of ["exp", "nbf", "iat"]) {
        if (key in claims && typeof claims[key] !== "number") return null;
    }
    if (typeof claims.exp === "number" && claims.exp + leeway < nowSeconds) return null;
    if (typeof claims.nbf === "number" && claims.nbf - leeway > nowSeconds) return null;
    return claims;
}

function bearer(req: Request): string {
    const header = req.headers.get("authorization") ?? "";
    const match = /^Bearer\s+(\S+)\s*$/i.exec(header);
    return match ? match[1] : "";
}

/** The signed-in user behind the request, or the 401 reply for anyone else. */
export async function userCaller(req: Request): Promise<Caller | Response> {
    const token = bearer(req);
    if (!token || token === req.headers.get("apikey")) {
        return reply(401, { code: 401, message: "Missing authorization header" });
    }
    const claims = await verifyToken(token);
    if (!claims || claims.role !== "authenticated" || !isUuid(claims.sub)) {
        return reply(401, { code: 401, message: "Invalid JWT" });
    }
    return { userId: claims.sub as string, claims: { ...claims, role: "authenticated" } };
}

// --- database --------------------------------------------------------------------------------

let pool: Sql | undefined;

export function database(): Sql {
    pool ??= postgres(setting("SUPABASE_DB_URL"), {
        max: Number(setting("PICTALLY_DB_POOL_SIZE", "4")),
        prepare: false, // works through a transaction-mode pooler as well
        onnotice: () => {},
    });
    return pool;
}

/** Runs `work` in one transaction as the caller: the role and claims row-level security sees. */
export function asUser<T>(caller: Caller, req: Request, work: (tx: Tx) => Promise<T>): Promise<T> {
    return database().begin(async (tx) => {
        await tx`select set_config('role', 'authenticated', true),
                    set_config('request.jwt.claims', ${JSON.stringify(caller.claims)}, true),
                    set_config('request.method', ${req.method}, true),
                    set_config('request.path', ${new URL(req.url).pathname}, true),
                    set_config('statement_timeout', '15s', true)`;
        return await work(tx);
    }) as Promise<T>;
}

// --- mail ------------------------------------------------------------------------------------

export interface Mail {
    to: string;
    subject: string;
    text: string;
    type: string;
    link: string;
}

/** Fills `{name}` placeholders in one pass: values are never read as placeholders. */
export function render(template: string, values: Record<string, string>): string {
    return template.replace(/\{([a-z_]+)\}/g, (whole, key: string) => key in values ? values[key] : whole);
}

/**
 * A name as a subject line may carry it: what looks like an address (a URL, an e-mail address,
 * a domain) becomes "…", and the rest is cut to 40 characters. The body shows names in full.
 */
export function subjectName(name: string): string {
    const looksLikeAddress = (word: string) =>
        word.includes("://") || word.includes("@") || /[A-Za-z0-9-]\.[A-Za-z]{2}/.test(word);
    const joined = name.split(/[ \t\r\n]+/).filter((w) => w !== "").map((w) => looksLikeAddress(w) ? "…" : w)
        .join(" ");
    const characters = Array.from(joined);
    return characters.length > 40 ? characters.slice(0, 40).join("") + "…" : joined;
}

/** The values of a subject line, each through subjectName. */
export function subjectValues(values: Record<string, string>): Record<string, string> {
    return Object.fromEntries(Object.entries(values).map(([k, v]) => [k, subjectName(v)]));
}

export const mailTemplates = templates as {
    someone: string;
    invite: { subject: string; text: string };
    reminder: { subject: string; text: string };
};

let transport: ReturnType<typeof nodemailer.createTransport> | undefined;

function relay() {
    if (transport) return transport;
    const host = setting("PICTALLY_SMTP_HOST");
    const security = setting("PICTALLY_SMTP_SECURITY", "starttls");
    if (!["starttls", "tls", "none"].includes(security)) {
        throw new Error("PICTALLY_SMTP_SECURITY must be starttls, tls or none");
    }
    const user = Deno.env.get("PICTALLY_SMTP_USER") ?? "";
    const loopback = host === "localhost" || host === "::1" || host.startsWith("127.");
    if (security === "none" && user && !loopback) {
        throw new Error("a relay login is only sent in the clear to a relay on this machine");
    }
    transport = nodemailer.createTransport({
        host,
        port: Number(setting("PICTALLY_SMTP_PORT", security === "tls" ? "465" : "587")),
        secure: security === "tls",
        requireTLS: security === "starttls",
        ignoreTLS: security === "none",
        auth: user ? { user, pass: setting("PICTALLY_SMTP_PASSWORD") } : undefined,
    });
    return transport;
}

// Local development without a relay: one JSON file per mail in the mailbox folder of
// pictally-backend, in its format, so that its /_dev/mail lists these too.
async function writeToMailbox(folder: string, mail: Mail): Promise<void> {
    const millis = Date.now();
    const random = Array.from(crypto.getRandomValues(new Uint8Array(4)), (b) => b.toString(16).padStart(2, "0")).join(
        "",
    );
    const name = `${millis}-${random}.json`;
    const body = {
        to: mail.to,
        subject: mail.subject,
        text: mail.text,
        type: mail.type,
        code: "",
        link: mail.link,
        sent_at: Math.floor(millis / 1000),
    };
    const tmp = `${folder}/.${name}.tmp`;
    await Deno.writeTextFile(tmp, JSON.stringify(body, null, 2) + "\n", { mode: 0o600, createNew: true });
    await Deno.rename(tmp, `${folder}/${name}`);
}

export async function sendMail(mail: Mail): Promise<void> {
    try {
        const mailbox = Deno.env.get("PICTALLY_MAILBOX_DIR");
        if (!Deno.env.get("PICTALLY_SMTP_HOST") && mailbox) {
            await writeToMailbox(mailbox, mail);
            return;
        }
        await relay().sendMail({
            from: setting("PICTALLY_SMTP_FROM", "Pictally <noreply@localhost>"),
            to: mail.to,
            subject: mail.subject,
            text: mail.text,
        });
    } catch (e) {
        console.error(`functions: sending mail failed: ${e instanceof Error ? e.message : e}`);
        throw new HttpError(500, { error: "The e-mail could not be sent" });
    }
}

// --- the project's HTTP APIs with the service key ----------------------------------------------

export function serviceFetch(path: string, init: RequestInit = {}): Promise<Response> {
    const key = setting("SUPABASE_SERVICE_ROLE_KEY");
    const headers = new Headers(init.headers);
    headers.set("apikey", key);
    if (key.startsWith("eyJ")) headers.set("Authorization", `Bearer ${key}`); // a legacy service-role JWT
    return fetch(`${setting("SUPABASE_URL").replace(/\/+$/, "")}${path}`, { ...init, headers });
}

export const objectUrl = (name: string) => name.split("/").map(encodeURIComponent).join("/");

// --- serving ---------------------------------------------------------------------------------

export function reply(status: number, body: unknown): Response {
    return new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
}

export type Handler = (req: Request) => Promise<Response>;

/**
 * Wraps a function: only signed-in users, a JSON object as body, errors as JSON. Served by
 * the edge runtime, or only returned when a local runner imports the module.
 */
export function edgeFunction(run: (caller: Caller, body: Body, req: Request) => Promise<unknown>): Handler {
    const handler: Handler = async (req) => {
        if (req.method !== "POST") {
            return reply(405, { error: "Method not allowed" });
        }
        const caller = await userCaller(req);
        if (caller instanceof Response) return caller;
        const text = await req.text();
        let body: unknown = {};
        if (text.trim() !== "") {
            try {
                body = JSON.parse(text);
            } catch {
                body = null;
            }
        }
        if (body === null || typeof body !== "object" || Array.isArray(body)) {
            return reply(400, { error: "The body must be a JSON object" });
        }
        try {
            return reply(200, await run(caller, body as Body, req));
        } catch (e) {
            if (e instanceof HttpError) return reply(e.status, e.body);
            const code = e && typeof e === "object" && "code" in e ? ` ${(e as { code: unknown }).code}` : "";
            console.error(`functions: internal error${code}: ${e instanceof Error ? e.message : e}`);
            return reply(500, { error: "Internal error" });
        }
    };
    if (!("pictallyEdgeRunner" in globalThis)) Deno.serve(handler);
    return handler;
}
