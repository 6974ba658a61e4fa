-- The local server's Realtime stream ends the channels of a session that ends (sign-out,
-- account deletion, which removes its sessions): one NOTIFY per ended session on the channel
-- the stream listens to. A hosted project has its own Realtime service: never deploy this there.

create or replace function realtime_local.notify_session_end() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
    perform pg_notify('pictally_realtime',
                      jsonb_build_object('t', 'auth.sessions', 'o', 'DELETE', 's', old.id, 'u', old.user_id)::text);
    return null;
end
$$;
revoke all on function realtime_local.notify_session_end() from public;

drop trigger if exists realtime_session_end on auth.sessions;
create trigger realtime_session_end after delete on auth.sessions
    for each row execute function realtime_local.notify_session_end();
