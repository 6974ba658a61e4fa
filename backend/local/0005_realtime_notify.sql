-- Change notifications for the local server's Realtime stream; a hosted project has its own
-- Realtime service: never deploy this there.
--
-- Every change of a table in the publication `supabase_realtime` sends one NOTIFY on the
-- channel `pictally_realtime` at commit, carrying only what names the row: table, operation,
-- primary key, the group it belongs to, the users and invitation addresses it names (whose
-- access may change with it) and the transaction. The server reads the row itself, as each
-- subscriber, so payloads stay far below NOTIFY's 8000-byte limit whatever the row holds.
--
-- This file runs before the migrations create the tables: the server calls
-- realtime_local.attach_triggers() after every start, which attaches the triggers to the
-- tables published then.

create schema if not exists realtime_local;
revoke all on schema realtime_local from public;

-- A request about to be deleted leaves its group behind for the rest of the transaction, so the
-- answers deleted with it still name their group.
create or replace function realtime_local.remember_request_group() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
    perform set_config('realtime_local.request_' || replace(old.id::text, '-', ''), old.group_id::text, true);
    return old;
end
$$;

create or replace function realtime_local.notify_change() returns trigger
language plpgsql security definer
set search_path = ''
as $$
declare
    rec jsonb := case when tg_op = 'DELETE' then to_jsonb(old) else to_jsonb(new) end;
    previous jsonb := case when tg_op = 'UPDATE' then to_jsonb(old) else '{}'::jsonb end;
    keys jsonb := '{}'::jsonb;
    key text;
    gid text;
    users jsonb;
    emails jsonb;
begin
    foreach key in array tg_argv loop
        keys := keys || jsonb_build_object(key, rec -> key);
    end loop;
    gid := case when tg_table_name = 'groups' then rec ->> 'id' else rec ->> 'group_id' end;
    if gid is null and rec ? 'request_id' then
        select r.group_id::text into gid from public.requests r where r.id = (rec ->> 'request_id')::uuid;
        gid := coalesce(gid, nullif(current_setting('realtime_local.request_'
                                                    || replace(rec ->> 'request_id', '-', ''), true), ''));
    end if;
    select coalesce(jsonb_agg(distinct v), '[]'::jsonb) into users
    from (select r ->> c as v
          from (values (rec), (previous)) as x (r),
               unnest(array['owner_user_id', 'claimed_by_user_id', 'user_id']) as c) u
    where v is not null;
    select coalesce(jsonb_agg(distinct v), '[]'::jsonb) into emails
    from (select lower(btrim(r ->> c)) as v
          from (values (rec), (previous)) as x (r),
               unnest(array['invite_email', 'email']) as c) e
    where v is not null and v <> '';
    perform pg_notify('pictally_realtime',
                      jsonb_build_object('t', tg_table_schema || '.' || tg_table_name, 'o', tg_op, 'k', keys,
                                         'g', gid, 'u', users, 'e', emails, 'x', txid_current())::text);
    return null;
end
$$;

-- Attaches the triggers to every table of the publication (idempotent).
create or replace function realtime_local.attach_triggers() returns void
language plpgsql
set search_path = ''
as $$
declare
    t record;
    keys text;
begin
    for t in
        select c.oid::regclass as rel, c.relname
        from pg_catalog.pg_publication_tables p
        join pg_catalog.pg_namespace n on n.nspname = p.schemaname
        join pg_catalog.pg_class c on c.relnamespace = n.oid and c.relname = p.tablename
        where p.pubname = 'supabase_realtime'
    loop
        select string_agg(quote_literal(a.attname), ', ' order by array_position(i.indkey::int2[], a.attnum))
        into keys
        from pg_catalog.pg_index i
        join pg_catalog.pg_attribute a on a.attrelid = i.indrelid and a.attnum = any (i.indkey::int2[])
        where i.indrelid = t.rel and i.indisprimary;
        if keys is null then
            continue; -- rows without a key cannot be named
        end if;
        execute format('create or replace trigger pictally_realtime after insert or update or delete on %s'
                       ' for each row execute function realtime_local.notify_change(%s)', t.rel, keys);
        if t.relname = 'requests' then
            execute format('create or replace trigger pictally_realtime_before_delete before delete on %s'
                           ' for each row execute function realtime_local.remember_request_group()', t.rel);
        end if;
    end loop;
end
$$;

-- Reads rows as subscribers, all in one statement: for each caller (role, claims) the rows it
-- asks for, by table ("reads": [{"t": table, "rows": [{"i": index, "k": key columns}]}]: one
-- query per caller and table), and with "groups" the groups it sees (each row plus "_member":
-- whether it is a member, which decides the tables only members read). Returns (caller index,
-- read index, row) for each row the caller may read; read index -1 for a group. A caller whose
-- role may not read a table gets nothing for it. Only the server's own role may run it (it
-- changes the role).
create or replace function realtime_local.read_as(callers jsonb) returns table (c integer, i integer, r jsonb)
language plpgsql volatile
set search_path = ''
as $$
declare
    caller jsonb;
    caller_index integer := -1;
    wanted jsonb;
    condition text;
begin
    for caller in select value from jsonb_array_elements(callers) loop
        caller_index := caller_index + 1;
        perform set_config('role', caller ->> 'role', true);
        perform set_config('request.jwt.claims', caller ->> 'claims', true);
        for wanted in select value from jsonb_array_elements(coalesce(caller -> 'reads', '[]'::jsonb)) loop
            if has_table_privilege(caller ->> 'role', (wanted ->> 't')::regclass, 'select') then
                select string_agg(format('t.%I = k.%I', key, key), ' and ') into condition
                from jsonb_object_keys(wanted -> 'rows' -> 0 -> 'k') key;
                return query execute format(
                    'select $2, (e ->> ''i'')::integer, to_jsonb(t)'
                    ' from jsonb_array_elements($1) e, jsonb_populate_record(null::%1$s, e -> ''k'') k, %1$s t'
                    ' where %2$s', (wanted ->> 't')::regclass, condition)
                using wanted -> 'rows', caller_index;
            end if;
        end loop;
        if coalesce((caller ->> 'groups')::boolean, false)
           and has_table_privilege(caller ->> 'role', 'public.groups', 'select') then
            return query
                select caller_index, -1, to_jsonb(g) || jsonb_build_object('_member', private.is_member(g.id))
                from public.groups g;
        end if;
        perform set_config('role', 'none', true);
        perform set_config('request.jwt.claims', '', true);
    end loop;
    perform set_config('role', 'none', true);
end
$$;
revoke all on function realtime_local.read_as(jsonb) from public;
revoke all on function realtime_local.attach_triggers() from public;
