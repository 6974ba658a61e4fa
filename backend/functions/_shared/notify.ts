// notify-new-request and notify-response: queue outbox rows through edge.notify_request.

import { asUser, edgeFunction, isUuid, type Json, stringField } from "./edge.ts";

export function notifyFunction(kind: "new_request" | "new_response") {
    return edgeFunction(async (caller, body, req) => {
        const requestId = stringField(body, "requestId");
        if (!isUuid(requestId)) return { result: "not_found" };
        return await asUser(caller, req, async (tx) => {
            const [{ out }] = await tx`select edge.notify_request(${requestId}::uuid, ${kind}) as out`;
            return out as Json;
        });
    });
}
