-- The rules behind the six edge functions and the storage delete rule.
--
-- The functions live in the schema "edge", which no HTTP API exposes: the backend calls them
-- inside a transaction under the caller's role and claims (as it does for REST), so
-- auth.uid() is the caller. They are security definer with an empty search_path, check the
-- caller themselves, and leave sending mail and touching files to the server.

create schema if not exists edge;
revoke all on schema edge from public;
grant usage on schema edge to authenticated, service_role;
alter default privileges in schema edge revoke execute on functions from public;

-- Storage: only the slot a file was uploaded into deletes it (the third folder is the
-- caller's claimed slot in the group of the first folder).
drop policy if exists photos_delete on storage.objects;
create policy photos_delete on storage.objects for delete to authenticated
    using (bucket_id = 'photos'
           and private.my_slot(private.try_uuid((storage.foldername(name))[1]))
               = private.try_uuid((storage.foldername(name))[3]));

-- send-group-invite --------------------------------------------------------------------------

-- Returns {result}; with "sent" also the invitation token (the only time it exists in clear),
-- the address, the group's and the slot's names and the inviter's slot name for the e-mail.
create or replace function edge.send_group_invite(p_member_id uuid, p_email text)
returns jsonb
language plpgsql volatile security definer
set search_path = ''
as $$
declare
    uid uuid := private.require_user();
    slot record;
    address text;
    token text;
    new_id uuid;
begin
    select m.id, m.group_id, m.name, m.claimed_by_user_id, m.invite_email into slot
    from public.members m where m.id = p_member_id
    for update;
    if not found then
        return jsonb_build_object('result', 'not_found');
    end if;
    if not private.is_member(slot.group_id) or slot.claimed_by_user_id is not null then
        return jsonb_build_object('result', 'not_authorized');
    end if;

    address := nullif(btrim(coalesce(p_email, '')), '');
    if address is not null then
        if length(address) > 320 or address !~ '^[^\s@"<>,;:\\]+@[^\s@"<>,;:\\]+\.[^\s@"<>,;:\\]+$' then
            return jsonb_build_object('result', 'invalid_email');
        end if;
        if slot.invite_email is distinct from address then
            -- A new address: links sent to the old one stop working.
            if lower(coalesce(slot.invite_email, '')) <> lower(address) then
                update public.group_invitations set status = 'revoked'
                where member_id = slot.id and status in ('pending', 'opened');
            end if;
            update public.members set invite_email = address where id = slot.id;
        end if;
    else
        address := nullif(btrim(coalesce(slot.invite_email, '')), '');
    end if;
    if address is null then
        return jsonb_build_object('result', 'no_email');
    end if;

    if exists (select 1 from public.group_invitations i
               where i.member_id = slot.id and i.sent_at > now() - interval '60 seconds')
       or (select count(*) from public.group_invitations i
           where i.invited_by_user_id = uid and i.sent_at > now() - interval '1 day') >= 50 then
        return jsonb_build_object('result', 'rate_limited');
    end if;

    token := private.new_secret_code();
    insert into public.group_invitations (group_id, member_id, email, status, invited_by_user_id, sent_at)
    values (slot.group_id, slot.id, address, 'pending', uid, now())
    returning id into new_id;
    insert into public.group_invitation_tokens (invitation_id, token_hash)
    values (new_id, private.token_hash(token));

    return jsonb_build_object(
        'result', 'sent',
        'token', token,
        'email', address,
        'member_name', slot.name,
        'group_name', (select g.name from public.groups g where g.id = slot.group_id),
        'inviter_name', (select m.name from public.members m
                         where m.group_id = slot.group_id and m.claimed_by_user_id = uid));
end
$$;

-- notify-new-request, notify-response ---------------------------------------------------------

-- Queues one outbox row per member to tell: for a new request the claimed slots it asks
-- (every claimed slot when it names none), for an answer the member who asked; never the
-- caller. Returns {result: "ok"} with the number queued, or not_found / not_authorized.
create or replace function edge.notify_request(p_request_id uuid, p_kind text)
returns jsonb
language plpgsql volatile security definer
set search_path = ''
as $$
declare
    uid uuid := private.require_user();
    req record;
    queued integer;
begin
    if p_kind not in ('new_request', 'new_response') then
        raise exception 'unknown notification kind' using errcode = '22023';
    end if;
    select r.id, r.group_id, r.title, r.created_by_member_id, r.target_member_ids into req
    from public.requests r where r.id = p_request_id;
    if not found then
        return jsonb_build_object('result', 'not_found');
    end if;
    if not private.is_member(req.group_id) then
        return jsonb_build_object('result', 'not_authorized');
    end if;
    insert into public.notification_outbox (kind, group_id, request_id, recipient_user_id, payload)
    select p_kind, req.group_id, req.id, m.claimed_by_user_id,
           jsonb_build_object('title', req.title, 'member_id', m.id::text)
    from public.members m
    where m.group_id = req.group_id
      and m.claimed_by_user_id is not null
      and m.claimed_by_user_id <> uid
      and case when p_kind = 'new_request'
               then req.target_member_ids is null or m.id = any (req.target_member_ids)
               else m.id = req.created_by_member_id end;
    get diagnostics queued = row_count;
    return jsonb_build_object('result', 'ok', 'queued', queued);
end
$$;

-- send-request-reminder -----------------------------------------------------------------------

-- Only the member who asked reminds, while the request is open, at most once a day. The
-- missing members are the claimed slots the request asks (all claimed slots when it names
-- none), except the asker, without an answer. Returns {result}; with "sent" also the e-mail
-- addresses to write to and what to write.
create or replace function edge.send_request_reminder(p_request_id uuid)
returns jsonb
language plpgsql volatile security definer
set search_path = ''
as $$
declare
    uid uuid := private.require_user();
    req record;
    mine uuid;
    reachable jsonb;
begin
    select r.id, r.group_id, r.title, r.closed, r.created_by_member_id, r.target_member_ids into req
    from public.requests r where r.id = p_request_id
    for update;
    if not found then
        return jsonb_build_object('result', 'not_authorized');
    end if;
    mine := private.my_slot(req.group_id);
    if mine is null or mine <> req.created_by_member_id or req.closed then
        return jsonb_build_object('result', 'not_authorized');
    end if;

    create temporary table if not exists pg_temp.missing_members (member_id uuid, user_id uuid) on commit drop;
    truncate pg_temp.missing_members;
    insert into pg_temp.missing_members
    select m.id, m.claimed_by_user_id
    from public.members m
    where m.group_id = req.group_id
      and m.claimed_by_user_id is not null
      and m.id <> req.created_by_member_id
      and (req.target_member_ids is null or m.id = any (req.target_member_ids))
      and not exists (select 1 from public.responses x where x.request_id = req.id and x.member_id = m.id);
    if not exists (select 1 from pg_temp.missing_members) then
        return jsonb_build_object('result', 'none_missing');
    end if;

    if exists (select 1 from public.reminder_log l
               where l.request_id = req.id and l.sent_at > now() - interval '24 hours') then
        return jsonb_build_object('result', 'rate_limited');
    end if;

    select coalesce(jsonb_agg(jsonb_build_object('email', u.email, 'name', m.name) order by m.name), '[]')
    into reachable
    from pg_temp.missing_members x
    join public.members m on m.id = x.member_id
    join auth.users u on u.id = x.user_id
    where u.email is not null and u.email <> '' and u.email_confirmed_at is not null;

    if jsonb_array_length(reachable) = 0
       and not exists (select 1 from pg_temp.missing_members x
                       join public.push_devices d on d.user_id = x.user_id) then
        return jsonb_build_object('result', 'no_devices');
    end if;

    insert into public.reminder_log (request_id, sent_by_member_id) values (req.id, mine);
    insert into public.notification_outbox (kind, group_id, request_id, recipient_user_id, payload)
    select 'reminder', req.group_id, req.id, x.user_id, jsonb_build_object('title', req.title)
    from pg_temp.missing_members x
    where exists (select 1 from public.push_devices d where d.user_id = x.user_id);

    return jsonb_build_object(
        'result', 'sent',
        'emails', reachable,
        'title', req.title,
        'group_name', (select g.name from public.groups g where g.id = req.group_id),
        'asker_name', (select m.name from public.members m where m.id = mine));
end
$$;

-- extract-photo-exif --------------------------------------------------------------------------

-- The stored objects among `paths` that belong to the group (first folder), for a member of
-- the group; null for anyone else.
create or replace function edge.photo_objects(p_group_id uuid, p_paths text[])
returns jsonb
language plpgsql stable security definer
set search_path = ''
as $$
begin
    perform private.require_user();
    if not private.is_member(p_group_id) then
        return null;
    end if;
    return coalesce((
        select jsonb_agg(jsonb_build_object('id', o.id::text, 'name', o.name) order by o.name)
        from storage.objects o
        where o.bucket_id = 'photos'
          and o.name = any (p_paths)
          and (storage.foldername(o.name))[1] = p_group_id::text), '[]'::jsonb);
end
$$;

-- Records what a file's metadata say. The request and slot come from the path's folders and
-- are kept only when they are the group's.
create or replace function edge.save_photo_meta(p_group_id uuid, p_path text, p_taken_at timestamptz,
                                                p_lat double precision, p_lng double precision)
returns void
language plpgsql volatile security definer
set search_path = ''
as $$
declare
    folders text[] := storage.foldername(p_path);
begin
    perform private.require_user();
    if not private.is_member(p_group_id) or folders[1] is distinct from p_group_id::text then
        raise exception 'not a file of a group of the caller' using errcode = '42501';
    end if;
    insert into public.photo_meta (storage_path, group_id, request_id, member_id, taken_at, lat, lng)
    values (p_path, p_group_id,
            (select r.id from public.requests r
             where r.id = private.try_uuid(folders[2]) and r.group_id = p_group_id),
            (select m.id from public.members m
             where m.id = private.try_uuid(folders[3]) and m.group_id = p_group_id),
            p_taken_at, p_lat, p_lng)
    on conflict (storage_path) do update
        set taken_at = excluded.taken_at, lat = excluded.lat, lng = excluded.lng,
            request_id = excluded.request_id, member_id = excluded.member_id
        where public.photo_meta.group_id = excluded.group_id;
end
$$;

-- delete-account ------------------------------------------------------------------------------

-- Removes the caller: owned groups with everything in them, answers and uploads elsewhere,
-- the claim on slots, then the user. Returns the ids of the storage objects whose files the
-- server removes once this has committed.
create or replace function edge.delete_account()
returns jsonb
language plpgsql volatile security definer
set search_path = ''
as $$
declare
    uid uuid := private.require_user();
    owned text[];
    slots uuid[];
    removed jsonb;
begin
    select coalesce(array_agg(g.id::text), '{}') into owned from public.groups g where g.owner_user_id = uid;
    select coalesce(array_agg(m.id), '{}') into slots from public.members m where m.claimed_by_user_id = uid;

    with gone as (
        delete from storage.objects o
        where o.bucket_id = 'photos'
          and ((storage.foldername(o.name))[1] = any (owned)
               or o.owner_id = uid::text
               or private.try_uuid((storage.foldername(o.name))[3]) = any (slots))
        returning o.id, o.name)
    select coalesce(jsonb_agg(jsonb_build_object('id', gone.id::text, 'name', gone.name)), '[]') into removed
    from gone;

    delete from public.photo_meta p where p.storage_path in (select x ->> 'name' from jsonb_array_elements(removed) x);
    delete from public.groups g where g.owner_user_id = uid;
    delete from public.responses r where r.member_id = any (slots);
    update public.members set claimed_by_user_id = null where claimed_by_user_id = uid;
    delete from public.push_devices d where d.user_id = uid;
    delete from auth.users u where u.id = uid;
    return jsonb_build_object('result', 'ok', 'objects', removed);
end
$$;

revoke all on all functions in schema edge from public, anon;
grant execute on all functions in schema edge to authenticated, service_role;
