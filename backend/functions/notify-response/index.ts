// Tells the member who asked that an answer came in.
import { notifyFunction } from "../_shared/notify.ts";

export default notifyFunction("new_response");
