// Tells the members a new request asks (all claimed slots when it names none), except its asker.
import { notifyFunction } from "../_shared/notify.ts";

export default notifyFunction("new_request");
