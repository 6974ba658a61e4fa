-- Live changes: the tables whose changes the app follows are published for the Realtime
-- service. A hosted project reads the publication `supabase_realtime` through its own Realtime
-- service, which checks each subscriber's read rules; the local server attaches its change
-- triggers to the same tables (backend/local/0005_realtime_notify.sql). Runs on both; a table
-- someone already published is left as it is.

do $$
declare
    name text;
begin
    if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
        create publication supabase_realtime;
    end if;
    foreach name in array array['groups', 'members', 'requests', 'responses', 'photo_meta', 'group_invitations'] loop
        if not exists (select 1 from pg_publication_tables
                       where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = name) then
            execute format('alter publication supabase_realtime add table public.%I', name);
        end if;
    end loop;
end
$$;
