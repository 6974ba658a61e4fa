// Reminds the members who have not answered a request: the rules, the outbox rows and the log
// are edge.send_request_reminder's; here the mails to the confirmed addresses it returns.

import {
    asUser,
    edgeFunction,
    isUuid,
    mailTemplates,
    render,
    sendMail,
    stringField,
    subjectValues,
} from "../_shared/edge.ts";

export default edgeFunction(async (caller, body, req) => {
    const requestId = stringField(body, "requestId");
    if (!isUuid(requestId)) return { result: "not_authorized" };
    return await asUser(caller, req, async (tx) => {
        const [{ out }] = await tx`select edge.send_request_reminder(${requestId}::uuid) as out`;
        if (out.result === "sent") {
            for (const to of out.emails as { email: string; name: string }[]) {
                const values = {
                    name: to.name ?? "",
                    title: out.title ?? "",
                    group: out.group_name ?? "",
                    asker: typeof out.asker_name === "string" ? out.asker_name : mailTemplates.someone,
                };
                await sendMail({
                    to: to.email,
                    subject: render(mailTemplates.reminder.subject, subjectValues(values)),
                    text: render(mailTemplates.reminder.text, values),
                    type: "reminder",
                    link: "",
                });
            }
        }
        return { result: out.result };
    });
});
