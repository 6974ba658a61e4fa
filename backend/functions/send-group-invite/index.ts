// Invites a slot's person by e-mail: the rules and the invitation are edge.send_group_invite's;
// here the sign-in token for the address and the mail, in the same transaction, so that a mail
// that cannot be sent leaves no invitation behind.

import {
    asUser,
    edgeFunction,
    HttpError,
    isUuid,
    mailTemplates,
    render,
    sendMail,
    serviceFetch,
    setting,
    stringField,
    subjectValues,
} from "../_shared/edge.ts";

// A one-time sign-in token for the address (the auth server creates the user if needed); the
// link carries its hash, which the app verifies as an e-mail token.
async function signInTokenHash(email: string): Promise<string> {
    const r = await serviceFetch("/auth/v1/admin/generate_link", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ type: "magiclink", email }),
    });
    const body = await r.json().catch(() => null);
    if (!r.ok || typeof body?.hashed_token !== "string") {
        throw new Error(`generate_link answered ${r.status}`);
    }
    return body.hashed_token;
}

export default edgeFunction(async (caller, body, req) => {
    const memberId = stringField(body, "memberId");
    const email = body.email;
    if (email !== undefined && email !== null && typeof email !== "string") {
        throw new HttpError(400, { error: "email must be a string" });
    }
    if (!isUuid(memberId)) return { result: "not_found" };
    return await asUser(caller, req, async (tx) => {
        const [{ out }] = await tx`select edge.send_group_invite(${memberId}::uuid, ${email ?? null}) as out`;
        if (out.result === "sent") {
            const link = `${setting("PICTALLY_WEB_APP_URL")}/invitasjon/${out.token}?otp=${
                encodeURIComponent(await signInTokenHash(out.email))
            }`;
            const values = {
                group: out.group_name ?? "",
                member: out.member_name ?? "",
                inviter: typeof out.inviter_name === "string" ? out.inviter_name : mailTemplates.someone,
                link,
            };
            await sendMail({
                to: out.email,
                subject: render(mailTemplates.invite.subject, subjectValues(values)),
                text: render(mailTemplates.invite.text, values),
                type: "invite",
                link,
            });
        }
        return { result: out.result };
    });
});
