// The shared part of the edge functions on its own: access tokens, mail texts, and mail through
// an SMTP relay (a small one this test runs), which the table test does not reach because
// there both runtimes write to the mailbox folder.

import { assert, assertEquals, assertRejects } from "./assert.ts";
import {
  HttpError,
  mailTemplates,
  render,
  sendMail,
  subjectName,
  verifyToken,
} from "../../backend/functions/_shared/edge.ts";

const secret = "test-secret-of-the-project-0123456789";
Deno.env.set("PICTALLY_JWT_SECRET", secret);

const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const part = (value: unknown) => b64(new TextEncoder().encode(JSON.stringify(value)));

async function sign(header: unknown, claims: unknown, key = secret): Promise<string> {
  const body = `${part(header)}.${part(claims)}`;
  const hmac = await crypto.subtle.importKey("raw", new TextEncoder().encode(key), { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  return `${body}.${b64(new Uint8Array(await crypto.subtle.sign("HMAC", hmac, new TextEncoder().encode(body))))}`;
}

Deno.test("access tokens", async () => {
  const now = 2_000_000_000;
  const hs = { alg: "HS256", typ: "JWT" };
  const claims = { sub: "6f1c0f5e-0000-4000-8000-000000000000", role: "authenticated", exp: now + 60 };
  const cases: [string, string, boolean][] = [
    ["valid", await sign(hs, claims), true],
    ["expired within the leeway", await sign(hs, { ...claims, exp: now - 20 }), true],
    ["expired", await sign(hs, { ...claims, exp: now - 31 }), false],
    ["not yet valid", await sign(hs, { ...claims, nbf: now + 31 }), false],
    ["expiry not a number", await sign(hs, { ...claims, exp: String(now + 60) }), false],
    ["another secret", await sign(hs, claims, "another secret"), false],
    ["unsigned", `${part({ alg: "none" })}.${part(claims)}.`, false],
    ["another algorithm", await sign({ alg: "HS512" }, claims), false],
    ["claims not an object", await sign(hs, [1, 2]), false],
    ["two parts", `${part(hs)}.${part(claims)}`, false],
    ["not base64", `${part(hs)}.${part(claims)}.***`, false],
  ];
  for (const [what, token, valid] of cases) {
    const verified = await verifyToken(token, now);
    assertEquals(verified !== null, valid, what);
    if (valid) assertEquals(verified?.sub, claims.sub, what);
  }
});

Deno.test("mail texts fill each placeholder once", () => {
  assertEquals(render("«{group}» {missing} {link}", { group: "{link}", link: "https://x/{group}" }), "«{link}» {missing} https://x/{group}");
  const text = render(mailTemplates.reminder.text, { name: "Dina", title: "Tur", group: "Hyttetur", asker: "Ann" });
  assert(text.startsWith("Hei Dina!\n\nAnn i gruppa «Hyttetur» venter fortsatt på svaret ditt på «Tur»."), text);
  assert(!/\{[a-z_]+\}/.test(render(mailTemplates.invite.text, { member: "", inviter: "", group: "", link: "" })));
});

// Answers like a relay; returns the port and each conversation once it ends.
function fakeRelay(): { port: number; conversations: Promise<string>[]; close: () => void } {
  const listener = Deno.listen({ hostname: "127.0.0.1", port: 0 });
  const conversations: Promise<string>[] = [];
  (async () => {
    for await (const conn of listener) {
      conversations.push((async () => {
        const encoder = new TextEncoder();
        const say = (line: string) => conn.write(encoder.encode(line));
        let transcript = "";
        let buffer = "";
        let inData = false;
        await say("220 fake relay\r\n");
        const decoder = new TextDecoder();
        for await (const chunk of conn.readable) {
          buffer += decoder.decode(chunk, { stream: true });
          for (let end = buffer.indexOf("\r\n"); end >= 0; end = buffer.indexOf("\r\n")) {
            const line = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            transcript += line + "\n";
            if (inData) {
              if (line === ".") {
                inData = false;
                await say("250 queued\r\n");
              }
            } else if (/^(EHLO|HELO)/i.test(line)) await say("250-fake relay\r\n250 AUTH PLAIN\r\n");
            else if (/^AUTH PLAIN/i.test(line)) await say("235 ok\r\n");
            else if (line === "DATA") {
              inData = true;
              await say("354 go on\r\n");
            } else if (line === "QUIT") {
              await say("221 bye\r\n");
              conn.close();
              return transcript;
            } else await say("250 ok\r\n");
          }
        }
        return transcript;
      })());
    }
  })().catch(() => {});
  return { port: (listener.addr as Deno.NetAddr).port, conversations, close: () => listener.close() };
}

function decodeQuotedPrintable(text: string): string {
  const bytes = text.replace(/=\r?\n/g, "").replace(/=([0-9A-F]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
  return new TextDecoder().decode(Uint8Array.from(bytes, (c) => c.charCodeAt(0)));
}

Deno.test("names in subjects are short and point nowhere", () => {
  const cases: [string, string][] = [
    ["Hyttetur", "Hyttetur"],
    ["  Tur   til\tSt. Olav ", "Tur til St. Olav"],
    ["Logg inn på https://evil.example/login nå", "Logg inn på … nå"],
    ["Skriv til hjelp@evil.example", "Skriv til …"],
    ["Se evil.example/konto", "Se …"],
    ["Å".repeat(45), "Å".repeat(40) + "…"],
  ];
  for (const [name, expected] of cases) assertEquals(subjectName(name), expected);
});

Deno.test("mail through a relay", async () => {
  Deno.env.delete("PICTALLY_MAILBOX_DIR");
  Deno.env.set("PICTALLY_SMTP_SECURITY", "none");
  Deno.env.set("PICTALLY_SMTP_USER", "pictally");
  Deno.env.set("PICTALLY_SMTP_PASSWORD", "relay password");
  Deno.env.set("PICTALLY_SMTP_FROM", "Pictally <noreply@example.com>");
  const mail = { to: "frida@example.com", subject: "Påminnelse: «Tur»", text: "Hei Frida!\n\nÆ Ø Å\n", type: "reminder", link: "" };

  // A login is never sent in the clear to a relay elsewhere.
  Deno.env.set("PICTALLY_SMTP_HOST", "mail.example.com");
  const refused = await assertRejects(() => sendMail(mail), HttpError);
  assertEquals(refused.status, 500);

  const relay = fakeRelay();
  try {
    Deno.env.set("PICTALLY_SMTP_HOST", "127.0.0.1");
    Deno.env.set("PICTALLY_SMTP_PORT", String(relay.port));
    await sendMail(mail);
    assertEquals(relay.conversations.length, 1);
    const transcript = await relay.conversations[0];
    assert(transcript.includes(`AUTH PLAIN ${btoa("\0pictally\0relay password")}`), transcript);
    assert(/RCPT TO:<frida@example\.com>/.test(transcript), transcript);
    assert(/^From: Pictally <noreply@example\.com>$/m.test(transcript), transcript);
    const subject = /^Subject: =\?UTF-8\?Q\?(.*)\?=$/m.exec(transcript)?.[1] ?? "";
    assertEquals(decodeQuotedPrintable(subject.replace(/_/g, " ")), mail.subject);
    const body = transcript.slice(transcript.indexOf("\n\n") + 2, transcript.lastIndexOf("\n.\n"));
    assertEquals(decodeQuotedPrintable(body.replace(/\n/g, "\r\n")).replace(/\r\n/g, "\n").trimEnd(), mail.text.trimEnd());
  } finally {
    relay.close();
  }
});
