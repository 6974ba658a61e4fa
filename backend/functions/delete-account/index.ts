// Deletes the caller's account. The files go first, through the storage API (hosted storage
// removes objects only that way), then edge.delete_account removes the data in one
// transaction. Should that fail, the account is still there and the call can be repeated.

import { asUser, edgeFunction, serviceFetch } from "../_shared/edge.ts";

const batch = 1000;

export default edgeFunction(async (caller, _body, req) => {
    const objects = await asUser(caller, req, async (tx) => {
        const [{ out }] = await tx`select edge.account_objects() as out`;
        return out as { id: string; name: string }[];
    });
    for (let i = 0; i < objects.length; i += batch) {
        const r = await serviceFetch("/storage/v1/object/photos", {
            method: "DELETE",
            headers: { "content-type": "application/json" },
            body: JSON.stringify({ prefixes: objects.slice(i, i + batch).map((o) => o.name) }),
        });
        await r.body?.cancel();
        if (!r.ok) throw new Error(`removing files answered ${r.status}`);
    }
    await asUser(caller, req, (tx) => tx`select edge.delete_account()`);
    return { result: "ok" };
});
