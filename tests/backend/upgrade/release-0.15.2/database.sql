--
-- PostgreSQL database dump
--

\restrict Jfg8dvPbzyhqfnVo7VQT19tCoPxMJqO8AcgvXlsAtNqJy1wtOOhdHzFbM6tsTV2

-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

--
-- Name: auth; Type: SCHEMA; Schema: -; Owner: -
--

CREATE SCHEMA auth;


--
-- Name: edge; Type: SCHEMA; Schema: -; Owner: -
--

CREATE SCHEMA edge;


--
-- Name: extensions; Type: SCHEMA; Schema: -; Owner: -
--

CREATE SCHEMA extensions;


--
-- Name: geo; Type: SCHEMA; Schema: -; Owner: -
--

CREATE SCHEMA geo;


--
-- Name: pictally_meta; Type: SCHEMA; Schema: -; Owner: -
--

CREATE SCHEMA pictally_meta;


--
-- Name: private; Type: SCHEMA; Schema: -; Owner: -
--

CREATE SCHEMA private;


--
-- Name: realtime_local; Type: SCHEMA; Schema: -; Owner: -
--

CREATE SCHEMA realtime_local;


--
-- Name: storage; Type: SCHEMA; Schema: -; Owner: -
--

CREATE SCHEMA storage;


--
-- Name: unaccent; Type: EXTENSION; Schema: -; Owner: -
--

CREATE EXTENSION IF NOT EXISTS unaccent WITH SCHEMA extensions;


--
-- Name: EXTENSION unaccent; Type: COMMENT; Schema: -; Owner: -
--

COMMENT ON EXTENSION unaccent IS 'text search dictionary that removes accents';


--
-- Name: email(); Type: FUNCTION; Schema: auth; Owner: -
--

CREATE FUNCTION auth.email() RETURNS text
    LANGUAGE sql STABLE
    AS $$
    select coalesce(
        nullif(current_setting('request.jwt.claim.email', true), ''),
        (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'email')
    )::text
$$;


--
-- Name: jwt(); Type: FUNCTION; Schema: auth; Owner: -
--

CREATE FUNCTION auth.jwt() RETURNS jsonb
    LANGUAGE sql STABLE
    AS $$
    select coalesce(
        nullif(current_setting('request.jwt.claim', true), ''),
        nullif(current_setting('request.jwt.claims', true), '')
    )::jsonb
$$;


--
-- Name: role(); Type: FUNCTION; Schema: auth; Owner: -
--

CREATE FUNCTION auth.role() RETURNS text
    LANGUAGE sql STABLE
    AS $$
    select coalesce(
        nullif(current_setting('request.jwt.claim.role', true), ''),
        (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role')
    )::text
$$;


--
-- Name: uid(); Type: FUNCTION; Schema: auth; Owner: -
--

CREATE FUNCTION auth.uid() RETURNS uuid
    LANGUAGE sql STABLE
    AS $$
    select coalesce(
        nullif(current_setting('request.jwt.claim.sub', true), ''),
        (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')
    )::uuid
$$;


--
-- Name: user_json(uuid); Type: FUNCTION; Schema: auth; Owner: -
--

CREATE FUNCTION auth.user_json(uid uuid) RETURNS jsonb
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
    select jsonb_build_object(
               'id', u.id::text,
               'aud', u.aud,
               'role', u.role,
               'email', coalesce(u.email, ''),
               'phone', '',
               'app_metadata', u.raw_app_meta_data,
               'user_metadata', u.raw_user_meta_data,
               'identities', case
                   when u.email is not null and u.email_confirmed_at is not null then jsonb_build_array(jsonb_build_object(
                       'identity_id', u.id::text,
                       'id', u.id::text,
                       'user_id', u.id::text,
                       'identity_data', jsonb_build_object('sub', u.id::text, 'email', u.email, 'email_verified', true,
                                                           'phone_verified', false),
                       'provider', 'email',
                       'last_sign_in_at', u.last_sign_in_at,
                       'created_at', u.email_confirmed_at,
                       'updated_at', u.updated_at,
                       'email', u.email))
                   else '[]'::jsonb end,
               'created_at', u.created_at,
               'updated_at', u.updated_at,
               'is_anonymous', u.is_anonymous)
           || jsonb_strip_nulls(jsonb_build_object(
               'email_confirmed_at', u.email_confirmed_at,
               'confirmed_at', u.email_confirmed_at,
               'confirmation_sent_at', u.confirmation_sent_at,
               'new_email', u.new_email,
               'email_change_sent_at', u.email_change_sent_at,
               'last_sign_in_at', u.last_sign_in_at))
    from auth.users u where u.id = uid
$$;


--
-- Name: account_objects(); Type: FUNCTION; Schema: edge; Owner: -
--

CREATE FUNCTION edge.account_objects() RETURNS jsonb
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
    uid uuid := private.require_user();
begin
    return coalesce((
        select jsonb_agg(jsonb_build_object('id', o.id::text, 'name', o.name) order by o.name)
        from storage.objects o
        where o.bucket_id = 'photos'
          and ((storage.foldername(o.name))[1] in (select g.id::text from public.groups g where g.owner_user_id = uid)
               or o.owner_id = uid::text
               or private.try_uuid((storage.foldername(o.name))[3])
                  in (select m.id from public.members m where m.claimed_by_user_id = uid))), '[]'::jsonb);
end
$$;


--
-- Name: delete_account(); Type: FUNCTION; Schema: edge; Owner: -
--

CREATE FUNCTION edge.delete_account() RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
    uid uuid := private.require_user();
    slots uuid[];
    removed jsonb := edge.account_objects();
begin
    select coalesce(array_agg(m.id), '{}') into slots from public.members m where m.claimed_by_user_id = uid;

    delete from storage.objects o
    where o.bucket_id = 'photos' and o.id in (select (x ->> 'id')::uuid from jsonb_array_elements(removed) x);

    delete from public.photo_meta p
    where p.storage_path in (select x ->> 'name' from jsonb_array_elements(removed) x)
       or private.try_uuid((storage.foldername(p.storage_path))[3]) = any (slots);
    delete from public.groups g where g.owner_user_id = uid;
    delete from public.responses r where r.member_id = any (slots);
    update public.members set claimed_by_user_id = null where claimed_by_user_id = uid;
    delete from public.push_devices d where d.user_id = uid;
    delete from auth.users u where u.id = uid;
    return jsonb_build_object('result', 'ok', 'objects', removed);
end
$$;


--
-- Name: notify_request(uuid, text); Type: FUNCTION; Schema: edge; Owner: -
--

CREATE FUNCTION edge.notify_request(p_request_id uuid, p_kind text) RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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


--
-- Name: photo_objects(uuid, text[]); Type: FUNCTION; Schema: edge; Owner: -
--

CREATE FUNCTION edge.photo_objects(p_group_id uuid, p_paths text[]) RETURNS jsonb
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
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


--
-- Name: save_photo_meta(uuid, text, timestamp with time zone, double precision, double precision); Type: FUNCTION; Schema: edge; Owner: -
--

CREATE FUNCTION edge.save_photo_meta(p_group_id uuid, p_path text, p_taken_at timestamp with time zone, p_lat double precision, p_lng double precision) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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


--
-- Name: send_group_invite(uuid, text); Type: FUNCTION; Schema: edge; Owner: -
--

CREATE FUNCTION edge.send_group_invite(p_member_id uuid, p_email text) RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $_$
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
$_$;


--
-- Name: send_request_reminder(uuid); Type: FUNCTION; Schema: edge; Owner: -
--

CREATE FUNCTION edge.send_request_reminder(p_request_id uuid) RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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


--
-- Name: distance_km(double precision, double precision, double precision, double precision); Type: FUNCTION; Schema: geo; Owner: -
--

CREATE FUNCTION geo.distance_km(lat1 double precision, lng1 double precision, lat2 double precision, lng2 double precision) RETURNS double precision
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
    select 2 * 6371.0088 * asin(least(1, sqrt(
        power(sin(radians(lat2 - lat1) / 2), 2)
        + cos(radians(lat1)) * cos(radians(lat2)) * power(sin(radians(lng2 - lng1) / 2), 2))))
$$;


--
-- Name: fill_photo_place(); Type: FUNCTION; Schema: geo; Owner: -
--

CREATE FUNCTION geo.fill_photo_place() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
    if new.lat is null or new.lng is null then
        new.place := null;
    elsif tg_op = 'INSERT' or new.lat is distinct from old.lat or new.lng is distinct from old.lng
          or new.place is null then
        new.place := geo.nearest_place_name(new.lat, new.lng);
    end if;
    return new;
end
$$;


--
-- Name: nearest_place_name(double precision, double precision, double precision); Type: FUNCTION; Schema: geo; Owner: -
--

CREATE FUNCTION geo.nearest_place_name(p_lat double precision, p_lng double precision, p_max_km double precision DEFAULT 15) RETURNS text
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
    with candidates as (
        -- The index orders by distance in degrees; the true nearest is among the first few.
        select p.id, p.name, p.country, p.region, geo.distance_km(p_lat, p_lng, p.lat, p.lng) as km
        from geo.places p
        where p_lat between -90 and 90 and p_lng between -180 and 180
        order by point(p.lng, p.lat) <-> point(p_lng, p_lat)
        limit 20
    ), nearest as (
        select * from candidates where km <= p_max_km order by km limit 1
    )
    select case
        when exists (select 1 from geo.places o
                     where o.name = n.name and o.country = n.country and o.id <> n.id)
            then n.name || ', ' || n.country || '-' || n.region
        else n.name
    end
    from nearest n
$$;


--
-- Name: search_key(text); Type: FUNCTION; Schema: geo; Owner: -
--

CREATE FUNCTION geo.search_key(p_text text) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    SET search_path TO ''
    AS $$
    select lower(extensions.unaccent('extensions.unaccent'::regdictionary, btrim(coalesce(p_text, ''))))
$$;


--
-- Name: search_place(text); Type: FUNCTION; Schema: geo; Owner: -
--

CREATE FUNCTION geo.search_place(p_query text) RETURNS TABLE(lat text, lon text, display_name text)
    LANGUAGE sql STABLE
    SET search_path TO ''
    AS $$
    with q as (select geo.search_key(p_query) as key)
    select p.lat::text, p.lng::text, p.name || ', ' || p.country
    from geo.places p, q
    where q.key <> '' and p.search_key ^@ q.key
    order by p.search_key = q.key desc, p.population desc, p.id
    limit 1
$$;


--
-- Name: can_see_group(uuid); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.can_see_group(gid uuid) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select private.is_member(gid) or private.is_invited(gid)
$$;


--
-- Name: group_has_slots(uuid); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.group_has_slots(gid uuid) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select exists (select 1 from public.members m where m.group_id = gid)
$$;


--
-- Name: group_preview(uuid); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.group_preview(gid uuid) RETURNS jsonb
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select jsonb_build_object(
        'group_id', g.id::text,
        'group_name', g.name,
        'owner_user_id', g.owner_user_id::text,
        'members', coalesce((
            select jsonb_agg(jsonb_build_object(
                       'id', m.id::text,
                       'name', m.name,
                       'claimed_by_user_id', m.claimed_by_user_id::text)
                   order by m.created_at, m.id)
            from public.members m where m.group_id = g.id), '[]'::jsonb))
    from public.groups g where g.id = gid
$$;


--
-- Name: groups_guard(); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.groups_guard() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
    if tg_op = 'INSERT' then
        new.invite_code := private.new_secret_code();
        new.created_at := now();
    else
        new.id := old.id;
        new.invite_code := old.invite_code;
        new.owner_user_id := old.owner_user_id;
        new.created_at := old.created_at;
    end if;
    return new;
end
$$;


--
-- Name: groups_icon_guard(); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.groups_icon_guard() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
declare
    folder text := new.id::text || '/';
    path text := new.icon_path;
begin
    if path is not null
       and (tg_op = 'INSERT' or path is distinct from old.icon_path or new.id is distinct from old.id)
       and not (starts_with(path, folder)
                and length(path) > length(folder)
                and length(path) <= 1024
                and position('/..' in path) = 0
                and position('\' in path) = 0
                and position('//' in path) = 0) then
        raise exception 'the icon must be a file of the group' using errcode = '22023';
    end if;
    return new;
end
$$;


--
-- Name: is_invited(uuid); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.is_invited(gid uuid) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select exists (
        select 1 from public.members m
        where m.group_id = gid
          and m.claimed_by_user_id is null
          and m.invite_email is not null
          and lower(btrim(m.invite_email)) = lower(nullif(auth.email(), '')))
$$;


--
-- Name: is_member(uuid); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.is_member(gid uuid) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select private.is_owner(gid) or private.my_slot(gid) is not null
$$;


--
-- Name: is_orphaned_request_file(text); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.is_orphaned_request_file(object_name text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select array_length(storage.foldername(object_name), 1) = 3
       and private.try_uuid((storage.foldername(object_name))[2]) is not null
       and private.is_member(private.try_uuid((storage.foldername(object_name))[1]))
       and not exists (
           select 1 from public.requests r
           where r.id = private.try_uuid((storage.foldername(object_name))[2]))
$$;


--
-- Name: is_owner(uuid); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.is_owner(gid uuid) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select exists (select 1 from public.groups g where g.id = gid and g.owner_user_id = auth.uid())
$$;


--
-- Name: may_upload(text); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.may_upload(object_name text) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select array_length(storage.foldername(object_name), 1) = 3
       and exists (
           select 1 from public.requests r
           where r.id = private.try_uuid((storage.foldername(object_name))[2])
             and r.group_id = private.try_uuid((storage.foldername(object_name))[1])
             and private.my_slot(r.group_id) = private.try_uuid((storage.foldername(object_name))[3]))
       and private.paths_in_folder(array[object_name], array_to_string(storage.foldername(object_name), '/') || '/')
$$;


--
-- Name: may_write_answer(uuid, uuid, text[], text[]); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.may_write_answer(rid uuid, mid uuid, storage_paths text[], thumb_paths text[]) RETURNS boolean
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select exists (
        select 1 from public.requests r
        where r.id = rid
          and private.my_slot(r.group_id) = mid
          and (r.target_member_ids is null or mid = any (r.target_member_ids))
          and private.paths_in_folder(coalesce(storage_paths, '{}') || coalesce(thumb_paths, '{}'),
                                      r.group_id::text || '/' || r.id::text || '/' || mid::text || '/'))
$$;


--
-- Name: member_group_ids(); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.member_group_ids() RETURNS SETOF uuid
    LANGUAGE sql STABLE SECURITY DEFINER ROWS 100
    SET search_path TO ''
    AS $$
    select g.id from public.groups g where g.owner_user_id = auth.uid()
    union
    select m.group_id from public.members m where m.claimed_by_user_id = auth.uid()
$$;


--
-- Name: member_request_ids(); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.member_request_ids() RETURNS SETOF uuid
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select r.id from public.requests r where r.group_id = any (array(select private.member_group_ids()))
$$;


--
-- Name: my_slot(uuid); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.my_slot(gid uuid) RETURNS uuid
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select m.id from public.members m where m.group_id = gid and m.claimed_by_user_id = auth.uid()
$$;


--
-- Name: new_secret_code(); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.new_secret_code() RETURNS text
    LANGUAGE sql
    SET search_path TO ''
    AS $$
    -- 244 random bits as 64 hex digits, from two version-4 uuids.
    select replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', '')
$$;


--
-- Name: paths_in_folder(text[], text); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.paths_in_folder(paths text[], folder text) RETURNS boolean
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
    select coalesce(bool_and(
        p = ''
        or (starts_with(p, folder)
            and length(p) > length(folder)
            and length(p) <= 1024
            and position('/..' in p) = 0
            and position('\' in p) = 0
            and position('//' in p) = 0)), true)
    from unnest(paths) as p
$$;


--
-- Name: request_group(uuid); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.request_group(rid uuid) RETURNS uuid
    LANGUAGE sql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
    select r.group_id from public.requests r where r.id = rid
$$;


--
-- Name: requests_guard(); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.requests_guard() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
    if tg_op = 'INSERT' then
        new.created_at := now();
    else
        new.id := old.id;
        new.created_at := old.created_at;
        new.group_id := old.group_id;
        new.created_by_member_id := old.created_by_member_id;
    end if;
    return new;
end
$$;


--
-- Name: require_user(); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.require_user() RETURNS uuid
    LANGUAGE plpgsql STABLE
    SET search_path TO ''
    AS $$
declare
    uid uuid := auth.uid();
begin
    if uid is null then
        raise exception 'not signed in' using errcode = '42501';
    end if;
    return uid;
end
$$;


--
-- Name: responses_guard(); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.responses_guard() RETURNS trigger
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
begin
    if new.request_id <> old.request_id or new.member_id <> old.member_id then
        raise exception 'an answer cannot move to another request or slot' using errcode = '42501';
    end if;
    if (select r.closed from public.requests r where r.id = new.request_id)
       and not (new.storage_paths <@ old.storage_paths and new.thumb_paths <@ (old.thumb_paths || '{""}'::text[])) then
        raise exception 'the request is closed' using errcode = '42501';
    end if;
    return new;
end
$$;


--
-- Name: responses_insert_guard(); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.responses_insert_guard() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
    if (select r.closed from public.requests r where r.id = new.request_id)
       and not exists (select 1 from public.responses x
                       where x.request_id = new.request_id and x.member_id = new.member_id) then
        raise exception 'the request is closed' using errcode = '42501';
    end if;
    return new;
end
$$;


--
-- Name: token_hash(text); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.token_hash(token text) RETURNS text
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $$
    select encode(sha256(convert_to(coalesce(token, ''), 'UTF8')), 'hex')
$$;


--
-- Name: try_uuid(text); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.try_uuid(value text) RETURNS uuid
    LANGUAGE sql IMMUTABLE
    SET search_path TO ''
    AS $_$
    select case when value ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
                then value::uuid end
$_$;


--
-- Name: visible_group_ids(); Type: FUNCTION; Schema: private; Owner: -
--

CREATE FUNCTION private.visible_group_ids() RETURNS SETOF uuid
    LANGUAGE sql STABLE SECURITY DEFINER ROWS 100
    SET search_path TO ''
    AS $$
    select private.member_group_ids()
    union
    select m.group_id from public.members m
    where m.claimed_by_user_id is null
      and m.invite_email is not null
      and lower(btrim(m.invite_email)) = lower(nullif(auth.email(), ''))
$$;


--
-- Name: add_group_member(uuid, text, text); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.add_group_member(p_group_id uuid, p_name text, p_email text DEFAULT NULL::text) RETURNS json
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
    new_id uuid;
    new_name text;
begin
    perform private.require_user();
    if not private.is_member(p_group_id) then
        raise exception 'only members of the group add slots to it' using errcode = '42501';
    end if;
    if p_name is null or btrim(p_name) = '' then
        raise exception 'a slot needs a name' using errcode = '22023';
    end if;
    insert into public.members (group_id, name, invite_email)
    values (p_group_id, btrim(p_name), nullif(btrim(coalesce(p_email, '')), ''))
    returning id, name into new_id, new_name;
    return json_build_object('id', new_id::text, 'name', new_name);
end
$$;


--
-- Name: claim_member_with_code(text, uuid); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.claim_member_with_code(code text, p_member_id uuid) RETURNS boolean
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
    uid uuid := private.require_user();
    gid uuid;
    claimant uuid;
begin
    select g.id into gid from public.groups g where g.invite_code = code;
    if gid is null then
        return false;
    end if;
    select m.claimed_by_user_id into claimant
    from public.members m where m.id = p_member_id and m.group_id = gid
    for update;
    if not found then
        return false;
    end if;
    if claimant is not null then
        return claimant = uid;
    end if;
    if private.my_slot(gid) is not null then
        return false;
    end if;
    update public.members set claimed_by_user_id = uid where id = p_member_id;
    update public.group_invitations set status = 'claimed'
    where member_id = p_member_id and status in ('pending', 'opened');
    return true;
exception
    when unique_violation then
        -- A concurrent claim by the same user of another slot in the group won.
        return false;
end
$$;


--
-- Name: claim_member_with_token(text); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.claim_member_with_token(p_token text) RETURNS json
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
    uid uuid := private.require_user();
    inv record;
    claimant uuid;
begin
    select i.id, i.group_id, i.member_id into inv
    from public.group_invitation_tokens t
    join public.group_invitations i on i.id = t.invitation_id
    where t.token_hash = private.token_hash(p_token) and i.status <> 'revoked';
    if not found then
        return json_build_object('result', 'invalid', 'group_id', null);
    end if;
    select m.claimed_by_user_id into claimant from public.members m where m.id = inv.member_id for update;
    if claimant = uid then
        return json_build_object('result', 'claimed', 'group_id', inv.group_id::text);
    end if;
    if claimant is not null then
        return json_build_object('result', 'already_claimed', 'group_id', inv.group_id::text);
    end if;
    if private.my_slot(inv.group_id) is not null then
        return json_build_object('result', 'already_member', 'group_id', inv.group_id::text);
    end if;
    update public.members set claimed_by_user_id = uid where id = inv.member_id;
    update public.group_invitations set status = 'claimed' where id = inv.id;
    return json_build_object('result', 'claimed', 'group_id', inv.group_id::text);
exception
    when unique_violation then
        return json_build_object('result', 'already_member', 'group_id', inv.group_id::text);
end
$$;


--
-- Name: group_preview_for_invite_code(text); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.group_preview_for_invite_code(code text) RETURNS json
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
    gid uuid;
begin
    perform private.require_user();
    select g.id into gid from public.groups g where g.invite_code = code;
    if gid is null then
        return null;
    end if;
    return private.group_preview(gid)::json;
end
$$;


--
-- Name: group_preview_for_invite_token(text); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.group_preview_for_invite_token(p_token text) RETURNS json
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
    inv record;
begin
    perform private.require_user();
    select i.id, i.group_id, i.member_id, i.status into inv
    from public.group_invitation_tokens t
    join public.group_invitations i on i.id = t.invitation_id
    where t.token_hash = private.token_hash(p_token) and i.status <> 'revoked';
    if not found then
        return null;
    end if;
    if inv.status = 'pending' then
        update public.group_invitations set status = 'opened' where id = inv.id;
    end if;
    return (private.group_preview(inv.group_id)
            || jsonb_build_object('target_member_id', inv.member_id::text))::json;
end
$$;


--
-- Name: set_group_icon(uuid, text); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.set_group_icon(gid uuid, path text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
    perform private.require_user();
    if not private.is_member(gid) then
        raise exception 'only members of the group set its icon' using errcode = '42501';
    end if;
    if path is not null and not private.paths_in_folder(array[path], gid::text || '/') or path = '' then
        raise exception 'the icon must be a file of the group' using errcode = '22023';
    end if;
    update public.groups set icon_path = path where id = gid;
end
$$;


--
-- Name: attach_triggers(); Type: FUNCTION; Schema: realtime_local; Owner: -
--

CREATE FUNCTION realtime_local.attach_triggers() RETURNS void
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $$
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


--
-- Name: notify_change(); Type: FUNCTION; Schema: realtime_local; Owner: -
--

CREATE FUNCTION realtime_local.notify_change() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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


--
-- Name: read_as(jsonb); Type: FUNCTION; Schema: realtime_local; Owner: -
--

CREATE FUNCTION realtime_local.read_as(callers jsonb) RETURNS TABLE(c integer, i integer, r jsonb)
    LANGUAGE plpgsql
    SET search_path TO ''
    AS $_$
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
$_$;


--
-- Name: remember_request_group(); Type: FUNCTION; Schema: realtime_local; Owner: -
--

CREATE FUNCTION realtime_local.remember_request_group() RETURNS trigger
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
begin
    perform set_config('realtime_local.request_' || replace(old.id::text, '-', ''), old.group_id::text, true);
    return old;
end
$$;


--
-- Name: extension(text); Type: FUNCTION; Schema: storage; Owner: -
--

CREATE FUNCTION storage.extension(name text) RETURNS text
    LANGUAGE plpgsql IMMUTABLE
    AS $$
declare
    parts text[];
    file text;
begin
    select string_to_array(name, '/') into parts;
    select parts[array_length(parts, 1)] into file;
    if position('.' in file) = 0 then
        return '';
    end if;
    return reverse(split_part(reverse(file), '.', 1));
end
$$;


--
-- Name: filename(text); Type: FUNCTION; Schema: storage; Owner: -
--

CREATE FUNCTION storage.filename(name text) RETURNS text
    LANGUAGE plpgsql IMMUTABLE
    AS $$
declare
    parts text[];
begin
    select string_to_array(name, '/') into parts;
    return parts[array_length(parts, 1)];
end
$$;


--
-- Name: foldername(text); Type: FUNCTION; Schema: storage; Owner: -
--

CREATE FUNCTION storage.foldername(name text) RETURNS text[]
    LANGUAGE plpgsql IMMUTABLE
    AS $$
declare
    parts text[];
begin
    select string_to_array(name, '/') into parts;
    return parts[1:array_length(parts, 1) - 1];
end
$$;


SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: flow_state; Type: TABLE; Schema: auth; Owner: -
--

CREATE TABLE auth.flow_state (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    user_id uuid,
    auth_code uuid DEFAULT gen_random_uuid() NOT NULL,
    code_challenge text NOT NULL,
    code_challenge_method text NOT NULL,
    authentication_method text NOT NULL,
    auth_code_issued_at timestamp with time zone,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT flow_state_code_challenge_method_check CHECK ((code_challenge_method = ANY (ARRAY['s256'::text, 'plain'::text])))
);


--
-- Name: one_time_tokens; Type: TABLE; Schema: auth; Owner: -
--

CREATE TABLE auth.one_time_tokens (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    user_id uuid NOT NULL,
    token_type text NOT NULL,
    token_hash text NOT NULL,
    relates_to text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT one_time_tokens_token_type_check CHECK ((token_type = ANY (ARRAY['confirmation_token'::text, 'recovery_token'::text, 'email_change_token_new'::text, 'invitation_token'::text])))
);


--
-- Name: otp_attempts; Type: TABLE; Schema: auth; Owner: -
--

CREATE TABLE auth.otp_attempts (
    id bigint NOT NULL,
    email text NOT NULL,
    attempted_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: otp_attempts_id_seq; Type: SEQUENCE; Schema: auth; Owner: -
--

CREATE SEQUENCE auth.otp_attempts_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: otp_attempts_id_seq; Type: SEQUENCE OWNED BY; Schema: auth; Owner: -
--

ALTER SEQUENCE auth.otp_attempts_id_seq OWNED BY auth.otp_attempts.id;


--
-- Name: refresh_tokens; Type: TABLE; Schema: auth; Owner: -
--

CREATE TABLE auth.refresh_tokens (
    id bigint NOT NULL,
    token_hash text NOT NULL,
    nonce text NOT NULL,
    user_id uuid NOT NULL,
    session_id uuid NOT NULL,
    parent bigint,
    revoked boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: refresh_tokens_id_seq; Type: SEQUENCE; Schema: auth; Owner: -
--

CREATE SEQUENCE auth.refresh_tokens_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: refresh_tokens_id_seq; Type: SEQUENCE OWNED BY; Schema: auth; Owner: -
--

ALTER SEQUENCE auth.refresh_tokens_id_seq OWNED BY auth.refresh_tokens.id;


--
-- Name: sessions; Type: TABLE; Schema: auth; Owner: -
--

CREATE TABLE auth.sessions (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    user_id uuid NOT NULL,
    amr jsonb DEFAULT '[]'::jsonb NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    refreshed_at timestamp with time zone
);


--
-- Name: users; Type: TABLE; Schema: auth; Owner: -
--

CREATE TABLE auth.users (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    aud text DEFAULT 'authenticated'::text NOT NULL,
    role text DEFAULT 'authenticated'::text NOT NULL,
    email text,
    email_confirmed_at timestamp with time zone,
    confirmation_sent_at timestamp with time zone,
    new_email text,
    email_change_sent_at timestamp with time zone,
    last_sign_in_at timestamp with time zone,
    raw_app_meta_data jsonb DEFAULT '{}'::jsonb NOT NULL,
    raw_user_meta_data jsonb DEFAULT '{}'::jsonb NOT NULL,
    is_anonymous boolean DEFAULT false NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: places; Type: TABLE; Schema: geo; Owner: -
--

CREATE TABLE geo.places (
    id bigint NOT NULL,
    name text NOT NULL,
    country text NOT NULL,
    region text DEFAULT ''::text NOT NULL,
    population integer DEFAULT 0 NOT NULL,
    lat double precision NOT NULL,
    lng double precision NOT NULL,
    search_key text GENERATED ALWAYS AS (geo.search_key(name)) STORED
);


--
-- Name: applied_migrations; Type: TABLE; Schema: pictally_meta; Owner: -
--

CREATE TABLE pictally_meta.applied_migrations (
    name text NOT NULL,
    sha256 text NOT NULL,
    applied_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: group_invitation_tokens; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.group_invitation_tokens (
    invitation_id uuid NOT NULL,
    token_hash text NOT NULL
);


--
-- Name: group_invitations; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.group_invitations (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    group_id uuid NOT NULL,
    member_id uuid NOT NULL,
    email text NOT NULL,
    status text DEFAULT 'pending'::text NOT NULL,
    invited_by_user_id uuid,
    sent_at timestamp with time zone DEFAULT now(),
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT group_invitations_status_check CHECK ((status = ANY (ARRAY['pending'::text, 'opened'::text, 'claimed'::text, 'revoked'::text])))
);


--
-- Name: groups; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.groups (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    name text NOT NULL,
    owner_user_id uuid DEFAULT auth.uid() NOT NULL,
    invite_code text NOT NULL,
    icon_path text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT groups_name_check CHECK (((length(btrim(name)) >= 1) AND (length(btrim(name)) <= 200)))
);


--
-- Name: members; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.members (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    group_id uuid NOT NULL,
    name text NOT NULL,
    claimed_by_user_id uuid,
    invite_email text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    CONSTRAINT members_invite_email_check CHECK (((invite_email IS NULL) OR (length(invite_email) <= 320))),
    CONSTRAINT members_name_check CHECK (((length(btrim(name)) >= 1) AND (length(btrim(name)) <= 200)))
);


--
-- Name: notification_outbox; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.notification_outbox (
    id bigint NOT NULL,
    kind text NOT NULL,
    group_id uuid,
    request_id uuid,
    recipient_user_id uuid,
    payload jsonb DEFAULT '{}'::jsonb NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    sent_at timestamp with time zone
);


--
-- Name: notification_outbox_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.notification_outbox_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: notification_outbox_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.notification_outbox_id_seq OWNED BY public.notification_outbox.id;


--
-- Name: photo_meta; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.photo_meta (
    storage_path text NOT NULL,
    group_id uuid NOT NULL,
    request_id uuid,
    member_id uuid,
    taken_at timestamp with time zone,
    lat double precision,
    lng double precision,
    place text,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: push_devices; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.push_devices (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    user_id uuid DEFAULT auth.uid() NOT NULL,
    token text NOT NULL,
    platform text NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: reminder_log; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.reminder_log (
    id bigint NOT NULL,
    request_id uuid NOT NULL,
    sent_by_member_id uuid,
    sent_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: reminder_log_id_seq; Type: SEQUENCE; Schema: public; Owner: -
--

CREATE SEQUENCE public.reminder_log_id_seq
    START WITH 1
    INCREMENT BY 1
    NO MINVALUE
    NO MAXVALUE
    CACHE 1;


--
-- Name: reminder_log_id_seq; Type: SEQUENCE OWNED BY; Schema: public; Owner: -
--

ALTER SEQUENCE public.reminder_log_id_seq OWNED BY public.reminder_log.id;


--
-- Name: requests; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.requests (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    group_id uuid NOT NULL,
    title text NOT NULL,
    created_by_member_id uuid NOT NULL,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    time_start timestamp without time zone,
    time_end timestamp without time zone,
    location_name text,
    location_lat double precision,
    location_lng double precision,
    location_radius_km double precision,
    target_member_ids uuid[],
    closed boolean DEFAULT false NOT NULL,
    is_share boolean DEFAULT false NOT NULL,
    CONSTRAINT requests_location_all_or_none CHECK ((((location_name IS NULL) AND (location_lat IS NULL) AND (location_lng IS NULL) AND (location_radius_km IS NULL)) OR ((location_name IS NOT NULL) AND (location_lat IS NOT NULL) AND (location_lng IS NOT NULL) AND (location_radius_km IS NOT NULL)))),
    CONSTRAINT requests_location_lat_check CHECK (((location_lat >= ('-90'::integer)::double precision) AND (location_lat <= (90)::double precision))),
    CONSTRAINT requests_location_lng_check CHECK (((location_lng >= ('-180'::integer)::double precision) AND (location_lng <= (180)::double precision))),
    CONSTRAINT requests_location_radius_km_check CHECK ((location_radius_km > (0)::double precision)),
    CONSTRAINT requests_time_order CHECK (((time_start IS NULL) OR (time_end IS NULL) OR (time_start <= time_end))),
    CONSTRAINT requests_title_check CHECK ((length(title) <= 500))
);


--
-- Name: responses; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.responses (
    request_id uuid NOT NULL,
    member_id uuid NOT NULL,
    type text NOT NULL,
    asset_ids text[] DEFAULT '{}'::text[] NOT NULL,
    storage_paths text[] DEFAULT '{}'::text[] NOT NULL,
    thumb_paths text[] DEFAULT '{}'::text[] NOT NULL,
    photo_count integer DEFAULT 0 NOT NULL,
    responded_at timestamp without time zone DEFAULT (now() AT TIME ZONE 'utc'::text) NOT NULL,
    CONSTRAINT responses_photo_count_check CHECK ((photo_count >= 0)),
    CONSTRAINT responses_type_check CHECK ((type = ANY (ARRAY['photos'::text, 'noPhotos'::text])))
);


--
-- Name: buckets; Type: TABLE; Schema: storage; Owner: -
--

CREATE TABLE storage.buckets (
    id text NOT NULL,
    name text NOT NULL,
    owner uuid,
    owner_id text,
    public boolean DEFAULT false NOT NULL,
    file_size_limit bigint,
    allowed_mime_types text[],
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL
);


--
-- Name: objects; Type: TABLE; Schema: storage; Owner: -
--

CREATE TABLE storage.objects (
    id uuid DEFAULT gen_random_uuid() NOT NULL,
    bucket_id text NOT NULL,
    name text NOT NULL,
    owner uuid,
    owner_id text,
    created_at timestamp with time zone DEFAULT now() NOT NULL,
    updated_at timestamp with time zone DEFAULT now() NOT NULL,
    last_accessed_at timestamp with time zone DEFAULT now() NOT NULL,
    metadata jsonb,
    user_metadata jsonb,
    version text
);


--
-- Name: otp_attempts id; Type: DEFAULT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.otp_attempts ALTER COLUMN id SET DEFAULT nextval('auth.otp_attempts_id_seq'::regclass);


--
-- Name: refresh_tokens id; Type: DEFAULT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.refresh_tokens ALTER COLUMN id SET DEFAULT nextval('auth.refresh_tokens_id_seq'::regclass);


--
-- Name: notification_outbox id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.notification_outbox ALTER COLUMN id SET DEFAULT nextval('public.notification_outbox_id_seq'::regclass);


--
-- Name: reminder_log id; Type: DEFAULT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.reminder_log ALTER COLUMN id SET DEFAULT nextval('public.reminder_log_id_seq'::regclass);


--
-- Data for Name: flow_state; Type: TABLE DATA; Schema: auth; Owner: -
--

COPY auth.flow_state (id, user_id, auth_code, code_challenge, code_challenge_method, authentication_method, auth_code_issued_at, created_at) FROM stdin;
\.


--
-- Data for Name: one_time_tokens; Type: TABLE DATA; Schema: auth; Owner: -
--

COPY auth.one_time_tokens (id, user_id, token_type, token_hash, relates_to, created_at) FROM stdin;
\.


--
-- Data for Name: otp_attempts; Type: TABLE DATA; Schema: auth; Owner: -
--

COPY auth.otp_attempts (id, email, attempted_at) FROM stdin;
\.


--
-- Data for Name: refresh_tokens; Type: TABLE DATA; Schema: auth; Owner: -
--

COPY auth.refresh_tokens (id, token_hash, nonce, user_id, session_id, parent, revoked, created_at, updated_at) FROM stdin;
1	d9255e9796ef5fcf81345377a9edd68e2c97af76b43e88289038a3f8e0d9aeca	Hmhk6NhFvqShfUPP4b83ZohrVAVlGNAh	7e401ccb-bf71-459f-8f2b-4e49e843489c	17cc5239-5404-43b3-b3c7-92eb9c69c1b2	\N	f	2026-12-18 07:10:36.911119+00	2026-12-18 07:10:36.911119+00
2	4d7d774027c3fb2150d1346c45ec1a92b503ec0a059c4ecb3cf41d861760ea66	g2UsW75WUp_9TvDQkLfI_QVCt7qnEzOQ	87a33fa3-8e81-4deb-93fe-d14528d1e909	a283c492-c0c3-4f79-9887-05141471e9d1	\N	f	2026-12-18 07:10:36.935613+00	2026-12-18 07:10:36.935613+00
\.


--
-- Data for Name: sessions; Type: TABLE DATA; Schema: auth; Owner: -
--

COPY auth.sessions (id, user_id, amr, created_at, refreshed_at) FROM stdin;
17cc5239-5404-43b3-b3c7-92eb9c69c1b2	7e401ccb-bf71-459f-8f2b-4e49e843489c	[{"method": "otp", "timestamp": 1797577837}]	2026-12-18 07:10:36.911119+00	\N
a283c492-c0c3-4f79-9887-05141471e9d1	87a33fa3-8e81-4deb-93fe-d14528d1e909	[{"method": "anonymous", "timestamp": 1797577837}]	2026-12-18 07:10:36.935613+00	\N
\.


--
-- Data for Name: users; Type: TABLE DATA; Schema: auth; Owner: -
--

COPY auth.users (id, aud, role, email, email_confirmed_at, confirmation_sent_at, new_email, email_change_sent_at, last_sign_in_at, raw_app_meta_data, raw_user_meta_data, is_anonymous, created_at, updated_at) FROM stdin;
7e401ccb-bf71-459f-8f2b-4e49e843489c	authenticated	authenticated	oppgradering@example.com	2026-12-18 07:10:36.909862+00	2026-12-18 07:10:36.883776+00	\N	\N	2026-12-18 07:10:36.911119+00	{"provider": "email", "providers": ["email"]}	{"name": "Anna"}	f	2026-12-18 07:10:36.883776+00	2026-12-18 07:10:36.923089+00
87a33fa3-8e81-4deb-93fe-d14528d1e909	authenticated	authenticated	\N	\N	\N	\N	\N	2026-12-18 07:10:36.935613+00	{}	{}	t	2026-12-18 07:10:36.935613+00	2026-12-18 07:10:36.935613+00
\.


--
-- Data for Name: places; Type: TABLE DATA; Schema: geo; Owner: -
--

COPY geo.places (id, name, country, region, population, lat, lng) FROM stdin;
\.


--
-- Data for Name: applied_migrations; Type: TABLE DATA; Schema: pictally_meta; Owner: -
--

COPY pictally_meta.applied_migrations (name, sha256, applied_at) FROM stdin;
local/0001_roles_auth_storage.sql	8e82edf01e5d50528421b8cd7be3ed92781a11af5cd65b421f562b8248272c64	2026-12-18 07:10:36.107945+00
local/0002_auth_helpers.sql	f4c3fdc3084076187b0f8bbe1d783e25d8cc36890a25daf9469558a06e114c89	2026-12-18 07:10:36.132133+00
local/0003_invitation_sign_in_tokens.sql	94d0fb788f949719732e16252387e47620c32a383470fc3897903d8868860785	2026-12-18 07:10:36.132972+00
local/0005_realtime_notify.sql	d0af724ec7956d946371b998aca7ea91049cec18e26d115ac6ca2ba6080699f8	2026-12-18 07:10:36.133866+00
migrations/20261215000100_schema.sql	123bb9e7ec6a13566435b0051edff5c2bfad9462040abf2421c6182722c9018c	2026-12-18 07:10:36.135351+00
migrations/20261215000200_access_rules.sql	2e33013f30c578d8d9cfcd60ed52869ed3189d24ee28e7d91d49af34a7876346	2026-12-18 07:10:36.157084+00
migrations/20261215000300_functions.sql	87797044acadb05c90bab61db21fc80a680a56748c324284d6708e52dd035f50	2026-12-18 07:10:36.166848+00
migrations/20261215000400_edge_functions.sql	4effc4eaa523aca1ff7c9480cf65ea1f510a46f2c8d620ade7bd78991528bc4a	2026-12-18 07:10:36.169398+00
migrations/20261215000500_group_icon_rule.sql	8173c65e95b63eca625e9dde163143abe89f790627ff340f2f42a7b580edef52	2026-12-18 07:10:36.172874+00
migrations/20261215000500_places.sql	460037ba34f7f6051cc2d6b8d59484fc4fa261a43a19b6922b5f7eb683810bb8	2026-12-18 07:10:36.173586+00
migrations/20261215000600_edge_account_objects.sql	2f8f1471f97f1aa6ccec2bc8f2903d58edfa5611defbe19b76b8a6b6d5c670eb	2026-12-18 07:10:36.180921+00
migrations/20261216000100_orphaned_request_files.sql	2a8fd6f485d3ee19f32ee4e5a852364681a7f9b1000490796531b0781bad86b0	2026-12-18 07:10:36.181852+00
migrations/20261217000100_pin_request_group_keys.sql	53532295b17f1d92f163c59de5c351d7e204eb72fa7455141c9833ce31754cd1	2026-12-18 07:10:36.182611+00
migrations/20261217000200_realtime.sql	b5c1a432ddc56f1d10e4ced50708eaa20fa0f464ca581d938c99b10f1bafe17a	2026-12-18 07:10:36.183269+00
\.


--
-- Data for Name: group_invitation_tokens; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.group_invitation_tokens (invitation_id, token_hash) FROM stdin;
\.


--
-- Data for Name: group_invitations; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.group_invitations (id, group_id, member_id, email, status, invited_by_user_id, sent_at, created_at) FROM stdin;
\.


--
-- Data for Name: groups; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.groups (id, name, owner_user_id, invite_code, icon_path, created_at) FROM stdin;
461c6786-7a3d-4e97-86ce-f9beed4856ac	Hytta 2026	7e401ccb-bf71-459f-8f2b-4e49e843489c	91f426e1e4d24edb92d69e0a5fe4a61150958777783549d1b906fdd9e696de3e	461c6786-7a3d-4e97-86ce-f9beed4856ac/a5201092-a570-41b2-a570-6814423a3aca/a1d4b544-3343-4f3b-81cb-461d1cd6ff2a/1765000000000-0-bilde0.jpg	2026-12-18 07:10:36.946399+00
\.


--
-- Data for Name: members; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.members (id, group_id, name, claimed_by_user_id, invite_email, created_at) FROM stdin;
027907fb-c3ed-438b-b2d7-68e77acfccdd	461c6786-7a3d-4e97-86ce-f9beed4856ac	Anna	7e401ccb-bf71-459f-8f2b-4e49e843489c	\N	2026-12-18 07:10:36.958995+00
6204fee4-5fcb-4265-b1aa-0ae184ec3896	461c6786-7a3d-4e97-86ce-f9beed4856ac	Cecilie	\N	\N	2026-12-18 07:10:36.972155+00
a1d4b544-3343-4f3b-81cb-461d1cd6ff2a	461c6786-7a3d-4e97-86ce-f9beed4856ac	Bjørn	87a33fa3-8e81-4deb-93fe-d14528d1e909	\N	2026-12-18 07:10:36.96738+00
\.


--
-- Data for Name: notification_outbox; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.notification_outbox (id, kind, group_id, request_id, recipient_user_id, payload, created_at, sent_at) FROM stdin;
\.


--
-- Data for Name: photo_meta; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.photo_meta (storage_path, group_id, request_id, member_id, taken_at, lat, lng, place, created_at) FROM stdin;
461c6786-7a3d-4e97-86ce-f9beed4856ac/a5201092-a570-41b2-a570-6814423a3aca/a1d4b544-3343-4f3b-81cb-461d1cd6ff2a/1765000000000-0-bilde0.jpg	461c6786-7a3d-4e97-86ce-f9beed4856ac	a5201092-a570-41b2-a570-6814423a3aca	a1d4b544-3343-4f3b-81cb-461d1cd6ff2a	2026-07-14 12:30:00+00	60.533889	8.206389	\N	2026-12-18 07:10:37.081052+00
461c6786-7a3d-4e97-86ce-f9beed4856ac/a5201092-a570-41b2-a570-6814423a3aca/a1d4b544-3343-4f3b-81cb-461d1cd6ff2a/1765000000000-1-bilde1.jpg	461c6786-7a3d-4e97-86ce-f9beed4856ac	a5201092-a570-41b2-a570-6814423a3aca	a1d4b544-3343-4f3b-81cb-461d1cd6ff2a	2026-07-14 12:30:00+00	60.533889	8.206389	\N	2026-12-18 07:10:37.081052+00
461c6786-7a3d-4e97-86ce-f9beed4856ac/60c694ec-59d7-4705-8786-f391c81596ab/027907fb-c3ed-438b-b2d7-68e77acfccdd/1765000000000-0-bilde0.jpg	461c6786-7a3d-4e97-86ce-f9beed4856ac	60c694ec-59d7-4705-8786-f391c81596ab	027907fb-c3ed-438b-b2d7-68e77acfccdd	2026-07-14 12:30:00+00	60.533889	8.206389	\N	2026-12-18 07:10:37.111941+00
\.


--
-- Data for Name: push_devices; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.push_devices (id, user_id, token, platform, created_at) FROM stdin;
\.


--
-- Data for Name: reminder_log; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.reminder_log (id, request_id, sent_by_member_id, sent_at) FROM stdin;
\.


--
-- Data for Name: requests; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.requests (id, group_id, title, created_by_member_id, created_at, time_start, time_end, location_name, location_lat, location_lng, location_radius_km, target_member_ids, closed, is_share) FROM stdin;
a5201092-a570-41b2-a570-6814423a3aca	461c6786-7a3d-4e97-86ce-f9beed4856ac	Bilder fra hytta	027907fb-c3ed-438b-b2d7-68e77acfccdd	2026-12-18 07:10:36.998275+00	2026-07-10 00:00:00	2026-07-20 23:59:59	Geilo	60.5339	8.2064	10	\N	f	f
60c694ec-59d7-4705-8786-f391c81596ab	461c6786-7a3d-4e97-86ce-f9beed4856ac	Middagen	a1d4b544-3343-4f3b-81cb-461d1cd6ff2a	2026-12-18 07:10:37.004572+00	\N	\N	\N	\N	\N	\N	\N	t	f
\.


--
-- Data for Name: responses; Type: TABLE DATA; Schema: public; Owner: -
--

COPY public.responses (request_id, member_id, type, asset_ids, storage_paths, thumb_paths, photo_count, responded_at) FROM stdin;
a5201092-a570-41b2-a570-6814423a3aca	a1d4b544-3343-4f3b-81cb-461d1cd6ff2a	photos	{}	{461c6786-7a3d-4e97-86ce-f9beed4856ac/a5201092-a570-41b2-a570-6814423a3aca/a1d4b544-3343-4f3b-81cb-461d1cd6ff2a/1765000000000-0-bilde0.jpg,461c6786-7a3d-4e97-86ce-f9beed4856ac/a5201092-a570-41b2-a570-6814423a3aca/a1d4b544-3343-4f3b-81cb-461d1cd6ff2a/1765000000000-1-bilde1.jpg}	{461c6786-7a3d-4e97-86ce-f9beed4856ac/a5201092-a570-41b2-a570-6814423a3aca/a1d4b544-3343-4f3b-81cb-461d1cd6ff2a/1765000000000-0-bilde0_thumb.jpg,461c6786-7a3d-4e97-86ce-f9beed4856ac/a5201092-a570-41b2-a570-6814423a3aca/a1d4b544-3343-4f3b-81cb-461d1cd6ff2a/1765000000000-1-bilde1_thumb.jpg}	2	2026-12-18 07:10:37.071211
60c694ec-59d7-4705-8786-f391c81596ab	027907fb-c3ed-438b-b2d7-68e77acfccdd	photos	{}	{461c6786-7a3d-4e97-86ce-f9beed4856ac/60c694ec-59d7-4705-8786-f391c81596ab/027907fb-c3ed-438b-b2d7-68e77acfccdd/1765000000000-0-bilde0.jpg}	{461c6786-7a3d-4e97-86ce-f9beed4856ac/60c694ec-59d7-4705-8786-f391c81596ab/027907fb-c3ed-438b-b2d7-68e77acfccdd/1765000000000-0-bilde0_thumb.jpg}	1	2026-12-18 07:10:37.106055
a5201092-a570-41b2-a570-6814423a3aca	027907fb-c3ed-438b-b2d7-68e77acfccdd	noPhotos	{}	{}	{}	0	2026-12-18 07:10:37.117449
\.


--
-- Data for Name: buckets; Type: TABLE DATA; Schema: storage; Owner: -
--

COPY storage.buckets (id, name, owner, owner_id, public, file_size_limit, allowed_mime_types, created_at, updated_at) FROM stdin;
photos	photos	\N	\N	f	\N	\N	2026-12-18 07:10:36.135351+00	2026-12-18 07:10:36.135351+00
\.


--
-- Data for Name: objects; Type: TABLE DATA; Schema: storage; Owner: -
--

COPY storage.objects (id, bucket_id, name, owner, owner_id, created_at, updated_at, last_accessed_at, metadata, user_metadata, version) FROM stdin;
3736ed90-93fb-40ea-b040-33def3d0c3d2	photos	461c6786-7a3d-4e97-86ce-f9beed4856ac/a5201092-a570-41b2-a570-6814423a3aca/a1d4b544-3343-4f3b-81cb-461d1cd6ff2a/1765000000000-0-bilde0.jpg	87a33fa3-8e81-4deb-93fe-d14528d1e909	87a33fa3-8e81-4deb-93fe-d14528d1e909	2026-12-18 07:10:37.034838+00	2026-12-18 07:10:37.034838+00	2026-12-18 07:10:37.034838+00	{"eTag": "\\"b46d2714a51c1ba8905c9d6ec93809a2\\"", "size": 714, "mimetype": "image/jpeg", "cacheControl": "max-age=3600", "lastModified": "Fri, 18 Dec 2026 07:10:37 GMT", "contentLength": 714, "httpStatusCode": 200}	\N	\N
90cc3696-0a37-4c6d-8b91-3cbe949e53c6	photos	461c6786-7a3d-4e97-86ce-f9beed4856ac/a5201092-a570-41b2-a570-6814423a3aca/a1d4b544-3343-4f3b-81cb-461d1cd6ff2a/1765000000000-0-bilde0_thumb.jpg	87a33fa3-8e81-4deb-93fe-d14528d1e909	87a33fa3-8e81-4deb-93fe-d14528d1e909	2026-12-18 07:10:37.047016+00	2026-12-18 07:10:37.047016+00	2026-12-18 07:10:37.047016+00	{"eTag": "\\"a4a789b65bb8ef463a6abcba8f9df0f6\\"", "size": 720, "mimetype": "image/jpeg", "cacheControl": "max-age=3600", "lastModified": "Fri, 18 Dec 2026 07:10:37 GMT", "contentLength": 720, "httpStatusCode": 200}	\N	\N
99d41fc1-9246-49fd-9331-a45deff5fb34	photos	461c6786-7a3d-4e97-86ce-f9beed4856ac/a5201092-a570-41b2-a570-6814423a3aca/a1d4b544-3343-4f3b-81cb-461d1cd6ff2a/1765000000000-1-bilde1.jpg	87a33fa3-8e81-4deb-93fe-d14528d1e909	87a33fa3-8e81-4deb-93fe-d14528d1e909	2026-12-18 07:10:37.058814+00	2026-12-18 07:10:37.058814+00	2026-12-18 07:10:37.058814+00	{"eTag": "\\"65a3d37aa230b39fa5451a9242be6e3b\\"", "size": 714, "mimetype": "image/jpeg", "cacheControl": "max-age=3600", "lastModified": "Fri, 18 Dec 2026 07:10:37 GMT", "contentLength": 714, "httpStatusCode": 200}	\N	\N
5379335d-6529-486d-ae53-dd6928446bcc	photos	461c6786-7a3d-4e97-86ce-f9beed4856ac/a5201092-a570-41b2-a570-6814423a3aca/a1d4b544-3343-4f3b-81cb-461d1cd6ff2a/1765000000000-1-bilde1_thumb.jpg	87a33fa3-8e81-4deb-93fe-d14528d1e909	87a33fa3-8e81-4deb-93fe-d14528d1e909	2026-12-18 07:10:37.067005+00	2026-12-18 07:10:37.067005+00	2026-12-18 07:10:37.067005+00	{"eTag": "\\"d9e4f7943eb9fc8175bf6ab00fae22b4\\"", "size": 720, "mimetype": "image/jpeg", "cacheControl": "max-age=3600", "lastModified": "Fri, 18 Dec 2026 07:10:37 GMT", "contentLength": 720, "httpStatusCode": 200}	\N	\N
dba34f86-d780-4130-970b-64685e1f9125	photos	461c6786-7a3d-4e97-86ce-f9beed4856ac/60c694ec-59d7-4705-8786-f391c81596ab/027907fb-c3ed-438b-b2d7-68e77acfccdd/1765000000000-0-bilde0.jpg	7e401ccb-bf71-459f-8f2b-4e49e843489c	7e401ccb-bf71-459f-8f2b-4e49e843489c	2026-12-18 07:10:37.093958+00	2026-12-18 07:10:37.093958+00	2026-12-18 07:10:37.093958+00	{"eTag": "\\"14f8fda0e43c30000c591e6c413051a3\\"", "size": 714, "mimetype": "image/jpeg", "cacheControl": "max-age=3600", "lastModified": "Fri, 18 Dec 2026 07:10:37 GMT", "contentLength": 714, "httpStatusCode": 200}	\N	\N
166c2ff5-94ef-4f32-b289-fe770e1c36c1	photos	461c6786-7a3d-4e97-86ce-f9beed4856ac/60c694ec-59d7-4705-8786-f391c81596ab/027907fb-c3ed-438b-b2d7-68e77acfccdd/1765000000000-0-bilde0_thumb.jpg	7e401ccb-bf71-459f-8f2b-4e49e843489c	7e401ccb-bf71-459f-8f2b-4e49e843489c	2026-12-18 07:10:37.102182+00	2026-12-18 07:10:37.102182+00	2026-12-18 07:10:37.102182+00	{"eTag": "\\"263cd8878dbfb7a0510ab70bfddd577c\\"", "size": 720, "mimetype": "image/jpeg", "cacheControl": "max-age=3600", "lastModified": "Fri, 18 Dec 2026 07:10:37 GMT", "contentLength": 720, "httpStatusCode": 200}	\N	\N
\.


--
-- Name: otp_attempts_id_seq; Type: SEQUENCE SET; Schema: auth; Owner: -
--

SELECT pg_catalog.setval('auth.otp_attempts_id_seq', 1, false);


--
-- Name: refresh_tokens_id_seq; Type: SEQUENCE SET; Schema: auth; Owner: -
--

SELECT pg_catalog.setval('auth.refresh_tokens_id_seq', 2, true);


--
-- Name: notification_outbox_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.notification_outbox_id_seq', 1, false);


--
-- Name: reminder_log_id_seq; Type: SEQUENCE SET; Schema: public; Owner: -
--

SELECT pg_catalog.setval('public.reminder_log_id_seq', 1, false);


--
-- Name: flow_state flow_state_auth_code_key; Type: CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.flow_state
    ADD CONSTRAINT flow_state_auth_code_key UNIQUE (auth_code);


--
-- Name: flow_state flow_state_pkey; Type: CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.flow_state
    ADD CONSTRAINT flow_state_pkey PRIMARY KEY (id);


--
-- Name: one_time_tokens one_time_tokens_pkey; Type: CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.one_time_tokens
    ADD CONSTRAINT one_time_tokens_pkey PRIMARY KEY (id);


--
-- Name: one_time_tokens one_time_tokens_user_id_token_type_key; Type: CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.one_time_tokens
    ADD CONSTRAINT one_time_tokens_user_id_token_type_key UNIQUE (user_id, token_type);


--
-- Name: otp_attempts otp_attempts_pkey; Type: CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.otp_attempts
    ADD CONSTRAINT otp_attempts_pkey PRIMARY KEY (id);


--
-- Name: refresh_tokens refresh_tokens_pkey; Type: CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_pkey PRIMARY KEY (id);


--
-- Name: refresh_tokens refresh_tokens_token_hash_key; Type: CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_token_hash_key UNIQUE (token_hash);


--
-- Name: sessions sessions_pkey; Type: CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.sessions
    ADD CONSTRAINT sessions_pkey PRIMARY KEY (id);


--
-- Name: users users_pkey; Type: CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.users
    ADD CONSTRAINT users_pkey PRIMARY KEY (id);


--
-- Name: places places_pkey; Type: CONSTRAINT; Schema: geo; Owner: -
--

ALTER TABLE ONLY geo.places
    ADD CONSTRAINT places_pkey PRIMARY KEY (id);


--
-- Name: applied_migrations applied_migrations_pkey; Type: CONSTRAINT; Schema: pictally_meta; Owner: -
--

ALTER TABLE ONLY pictally_meta.applied_migrations
    ADD CONSTRAINT applied_migrations_pkey PRIMARY KEY (name);


--
-- Name: group_invitation_tokens group_invitation_tokens_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.group_invitation_tokens
    ADD CONSTRAINT group_invitation_tokens_pkey PRIMARY KEY (invitation_id);


--
-- Name: group_invitation_tokens group_invitation_tokens_token_hash_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.group_invitation_tokens
    ADD CONSTRAINT group_invitation_tokens_token_hash_key UNIQUE (token_hash);


--
-- Name: group_invitations group_invitations_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.group_invitations
    ADD CONSTRAINT group_invitations_pkey PRIMARY KEY (id);


--
-- Name: groups groups_invite_code_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.groups
    ADD CONSTRAINT groups_invite_code_key UNIQUE (invite_code);


--
-- Name: groups groups_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.groups
    ADD CONSTRAINT groups_pkey PRIMARY KEY (id);


--
-- Name: members members_group_id_claimed_by_user_id_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.members
    ADD CONSTRAINT members_group_id_claimed_by_user_id_key UNIQUE (group_id, claimed_by_user_id);


--
-- Name: members members_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.members
    ADD CONSTRAINT members_pkey PRIMARY KEY (id);


--
-- Name: notification_outbox notification_outbox_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.notification_outbox
    ADD CONSTRAINT notification_outbox_pkey PRIMARY KEY (id);


--
-- Name: photo_meta photo_meta_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.photo_meta
    ADD CONSTRAINT photo_meta_pkey PRIMARY KEY (storage_path);


--
-- Name: push_devices push_devices_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.push_devices
    ADD CONSTRAINT push_devices_pkey PRIMARY KEY (id);


--
-- Name: push_devices push_devices_user_id_token_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.push_devices
    ADD CONSTRAINT push_devices_user_id_token_key UNIQUE (user_id, token);


--
-- Name: reminder_log reminder_log_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.reminder_log
    ADD CONSTRAINT reminder_log_pkey PRIMARY KEY (id);


--
-- Name: requests requests_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.requests
    ADD CONSTRAINT requests_pkey PRIMARY KEY (id);


--
-- Name: responses responses_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.responses
    ADD CONSTRAINT responses_pkey PRIMARY KEY (request_id, member_id);


--
-- Name: buckets buckets_name_key; Type: CONSTRAINT; Schema: storage; Owner: -
--

ALTER TABLE ONLY storage.buckets
    ADD CONSTRAINT buckets_name_key UNIQUE (name);


--
-- Name: buckets buckets_pkey; Type: CONSTRAINT; Schema: storage; Owner: -
--

ALTER TABLE ONLY storage.buckets
    ADD CONSTRAINT buckets_pkey PRIMARY KEY (id);


--
-- Name: objects objects_bucket_id_name_key; Type: CONSTRAINT; Schema: storage; Owner: -
--

ALTER TABLE ONLY storage.objects
    ADD CONSTRAINT objects_bucket_id_name_key UNIQUE (bucket_id, name);


--
-- Name: objects objects_pkey; Type: CONSTRAINT; Schema: storage; Owner: -
--

ALTER TABLE ONLY storage.objects
    ADD CONSTRAINT objects_pkey PRIMARY KEY (id);


--
-- Name: flow_state_user_idx; Type: INDEX; Schema: auth; Owner: -
--

CREATE INDEX flow_state_user_idx ON auth.flow_state USING btree (user_id);


--
-- Name: one_time_tokens_hash_idx; Type: INDEX; Schema: auth; Owner: -
--

CREATE INDEX one_time_tokens_hash_idx ON auth.one_time_tokens USING btree (token_hash);


--
-- Name: otp_attempts_email_idx; Type: INDEX; Schema: auth; Owner: -
--

CREATE INDEX otp_attempts_email_idx ON auth.otp_attempts USING btree (lower(email), attempted_at);


--
-- Name: refresh_tokens_parent_idx; Type: INDEX; Schema: auth; Owner: -
--

CREATE INDEX refresh_tokens_parent_idx ON auth.refresh_tokens USING btree (parent);


--
-- Name: refresh_tokens_session_idx; Type: INDEX; Schema: auth; Owner: -
--

CREATE INDEX refresh_tokens_session_idx ON auth.refresh_tokens USING btree (session_id);


--
-- Name: sessions_user_id_idx; Type: INDEX; Schema: auth; Owner: -
--

CREATE INDEX sessions_user_id_idx ON auth.sessions USING btree (user_id);


--
-- Name: users_email_key; Type: INDEX; Schema: auth; Owner: -
--

CREATE UNIQUE INDEX users_email_key ON auth.users USING btree (lower(email)) WHERE (email IS NOT NULL);


--
-- Name: places_position_idx; Type: INDEX; Schema: geo; Owner: -
--

CREATE INDEX places_position_idx ON geo.places USING gist (point(lng, lat));


--
-- Name: places_search_key_idx; Type: INDEX; Schema: geo; Owner: -
--

CREATE INDEX places_search_key_idx ON geo.places USING spgist (search_key);


--
-- Name: group_invitations_group_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX group_invitations_group_idx ON public.group_invitations USING btree (group_id);


--
-- Name: group_invitations_member_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX group_invitations_member_idx ON public.group_invitations USING btree (member_id);


--
-- Name: groups_owner_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX groups_owner_idx ON public.groups USING btree (owner_user_id);


--
-- Name: members_claimed_by_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX members_claimed_by_idx ON public.members USING btree (claimed_by_user_id);


--
-- Name: members_invite_email_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX members_invite_email_idx ON public.members USING btree (lower(btrim(invite_email))) WHERE (claimed_by_user_id IS NULL);


--
-- Name: photo_meta_group_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX photo_meta_group_idx ON public.photo_meta USING btree (group_id);


--
-- Name: reminder_log_request_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX reminder_log_request_idx ON public.reminder_log USING btree (request_id, sent_at);


--
-- Name: requests_group_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX requests_group_idx ON public.requests USING btree (group_id);


--
-- Name: responses_member_idx; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX responses_member_idx ON public.responses USING btree (member_id);


--
-- Name: groups groups_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER groups_guard BEFORE INSERT OR UPDATE ON public.groups FOR EACH ROW EXECUTE FUNCTION private.groups_guard();


--
-- Name: groups groups_icon_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER groups_icon_guard BEFORE INSERT OR UPDATE ON public.groups FOR EACH ROW EXECUTE FUNCTION private.groups_icon_guard();


--
-- Name: photo_meta photo_meta_place; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER photo_meta_place BEFORE INSERT OR UPDATE OF lat, lng ON public.photo_meta FOR EACH ROW EXECUTE FUNCTION geo.fill_photo_place();


--
-- Name: group_invitations pictally_realtime; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER pictally_realtime AFTER INSERT OR DELETE OR UPDATE ON public.group_invitations FOR EACH ROW EXECUTE FUNCTION realtime_local.notify_change('id');


--
-- Name: groups pictally_realtime; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER pictally_realtime AFTER INSERT OR DELETE OR UPDATE ON public.groups FOR EACH ROW EXECUTE FUNCTION realtime_local.notify_change('id');


--
-- Name: members pictally_realtime; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER pictally_realtime AFTER INSERT OR DELETE OR UPDATE ON public.members FOR EACH ROW EXECUTE FUNCTION realtime_local.notify_change('id');


--
-- Name: photo_meta pictally_realtime; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER pictally_realtime AFTER INSERT OR DELETE OR UPDATE ON public.photo_meta FOR EACH ROW EXECUTE FUNCTION realtime_local.notify_change('storage_path');


--
-- Name: requests pictally_realtime; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER pictally_realtime AFTER INSERT OR DELETE OR UPDATE ON public.requests FOR EACH ROW EXECUTE FUNCTION realtime_local.notify_change('id');


--
-- Name: responses pictally_realtime; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER pictally_realtime AFTER INSERT OR DELETE OR UPDATE ON public.responses FOR EACH ROW EXECUTE FUNCTION realtime_local.notify_change('request_id', 'member_id');


--
-- Name: requests pictally_realtime_before_delete; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER pictally_realtime_before_delete BEFORE DELETE ON public.requests FOR EACH ROW EXECUTE FUNCTION realtime_local.remember_request_group();


--
-- Name: requests requests_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER requests_guard BEFORE INSERT OR UPDATE ON public.requests FOR EACH ROW EXECUTE FUNCTION private.requests_guard();


--
-- Name: responses responses_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER responses_guard BEFORE UPDATE ON public.responses FOR EACH ROW EXECUTE FUNCTION private.responses_guard();


--
-- Name: responses responses_insert_guard; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER responses_insert_guard BEFORE INSERT ON public.responses FOR EACH ROW EXECUTE FUNCTION private.responses_insert_guard();


--
-- Name: flow_state flow_state_user_id_fkey; Type: FK CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.flow_state
    ADD CONSTRAINT flow_state_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;


--
-- Name: one_time_tokens one_time_tokens_user_id_fkey; Type: FK CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.one_time_tokens
    ADD CONSTRAINT one_time_tokens_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;


--
-- Name: refresh_tokens refresh_tokens_parent_fkey; Type: FK CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_parent_fkey FOREIGN KEY (parent) REFERENCES auth.refresh_tokens(id) ON DELETE SET NULL;


--
-- Name: refresh_tokens refresh_tokens_session_id_fkey; Type: FK CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_session_id_fkey FOREIGN KEY (session_id) REFERENCES auth.sessions(id) ON DELETE CASCADE;


--
-- Name: refresh_tokens refresh_tokens_user_id_fkey; Type: FK CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.refresh_tokens
    ADD CONSTRAINT refresh_tokens_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;


--
-- Name: sessions sessions_user_id_fkey; Type: FK CONSTRAINT; Schema: auth; Owner: -
--

ALTER TABLE ONLY auth.sessions
    ADD CONSTRAINT sessions_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;


--
-- Name: group_invitation_tokens group_invitation_tokens_invitation_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.group_invitation_tokens
    ADD CONSTRAINT group_invitation_tokens_invitation_id_fkey FOREIGN KEY (invitation_id) REFERENCES public.group_invitations(id) ON DELETE CASCADE;


--
-- Name: group_invitations group_invitations_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.group_invitations
    ADD CONSTRAINT group_invitations_group_id_fkey FOREIGN KEY (group_id) REFERENCES public.groups(id) ON DELETE CASCADE;


--
-- Name: group_invitations group_invitations_invited_by_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.group_invitations
    ADD CONSTRAINT group_invitations_invited_by_user_id_fkey FOREIGN KEY (invited_by_user_id) REFERENCES auth.users(id) ON DELETE SET NULL;


--
-- Name: group_invitations group_invitations_member_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.group_invitations
    ADD CONSTRAINT group_invitations_member_id_fkey FOREIGN KEY (member_id) REFERENCES public.members(id) ON DELETE CASCADE;


--
-- Name: groups groups_owner_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.groups
    ADD CONSTRAINT groups_owner_user_id_fkey FOREIGN KEY (owner_user_id) REFERENCES auth.users(id) ON DELETE CASCADE;


--
-- Name: members members_claimed_by_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.members
    ADD CONSTRAINT members_claimed_by_user_id_fkey FOREIGN KEY (claimed_by_user_id) REFERENCES auth.users(id) ON DELETE SET NULL;


--
-- Name: members members_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.members
    ADD CONSTRAINT members_group_id_fkey FOREIGN KEY (group_id) REFERENCES public.groups(id) ON DELETE CASCADE;


--
-- Name: notification_outbox notification_outbox_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.notification_outbox
    ADD CONSTRAINT notification_outbox_group_id_fkey FOREIGN KEY (group_id) REFERENCES public.groups(id) ON DELETE CASCADE;


--
-- Name: notification_outbox notification_outbox_recipient_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.notification_outbox
    ADD CONSTRAINT notification_outbox_recipient_user_id_fkey FOREIGN KEY (recipient_user_id) REFERENCES auth.users(id) ON DELETE CASCADE;


--
-- Name: notification_outbox notification_outbox_request_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.notification_outbox
    ADD CONSTRAINT notification_outbox_request_id_fkey FOREIGN KEY (request_id) REFERENCES public.requests(id) ON DELETE CASCADE;


--
-- Name: photo_meta photo_meta_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.photo_meta
    ADD CONSTRAINT photo_meta_group_id_fkey FOREIGN KEY (group_id) REFERENCES public.groups(id) ON DELETE CASCADE;


--
-- Name: photo_meta photo_meta_member_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.photo_meta
    ADD CONSTRAINT photo_meta_member_id_fkey FOREIGN KEY (member_id) REFERENCES public.members(id) ON DELETE CASCADE;


--
-- Name: photo_meta photo_meta_request_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.photo_meta
    ADD CONSTRAINT photo_meta_request_id_fkey FOREIGN KEY (request_id) REFERENCES public.requests(id) ON DELETE CASCADE;


--
-- Name: push_devices push_devices_user_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.push_devices
    ADD CONSTRAINT push_devices_user_id_fkey FOREIGN KEY (user_id) REFERENCES auth.users(id) ON DELETE CASCADE;


--
-- Name: reminder_log reminder_log_request_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.reminder_log
    ADD CONSTRAINT reminder_log_request_id_fkey FOREIGN KEY (request_id) REFERENCES public.requests(id) ON DELETE CASCADE;


--
-- Name: reminder_log reminder_log_sent_by_member_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.reminder_log
    ADD CONSTRAINT reminder_log_sent_by_member_id_fkey FOREIGN KEY (sent_by_member_id) REFERENCES public.members(id) ON DELETE SET NULL;


--
-- Name: requests requests_created_by_member_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.requests
    ADD CONSTRAINT requests_created_by_member_id_fkey FOREIGN KEY (created_by_member_id) REFERENCES public.members(id) ON DELETE CASCADE;


--
-- Name: requests requests_group_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.requests
    ADD CONSTRAINT requests_group_id_fkey FOREIGN KEY (group_id) REFERENCES public.groups(id) ON DELETE CASCADE;


--
-- Name: responses responses_member_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.responses
    ADD CONSTRAINT responses_member_id_fkey FOREIGN KEY (member_id) REFERENCES public.members(id) ON DELETE CASCADE;


--
-- Name: responses responses_request_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.responses
    ADD CONSTRAINT responses_request_id_fkey FOREIGN KEY (request_id) REFERENCES public.requests(id) ON DELETE CASCADE;


--
-- Name: objects objects_bucket_id_fkey; Type: FK CONSTRAINT; Schema: storage; Owner: -
--

ALTER TABLE ONLY storage.objects
    ADD CONSTRAINT objects_bucket_id_fkey FOREIGN KEY (bucket_id) REFERENCES storage.buckets(id);


--
-- Name: group_invitation_tokens; Type: ROW SECURITY; Schema: public; Owner: -
--

ALTER TABLE public.group_invitation_tokens ENABLE ROW LEVEL SECURITY;

--
-- Name: group_invitations; Type: ROW SECURITY; Schema: public; Owner: -
--

ALTER TABLE public.group_invitations ENABLE ROW LEVEL SECURITY;

--
-- Name: group_invitations group_invitations_select; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY group_invitations_select ON public.group_invitations FOR SELECT TO authenticated USING ((group_id = ANY (ARRAY( SELECT private.visible_group_ids() AS visible_group_ids))));


--
-- Name: groups; Type: ROW SECURITY; Schema: public; Owner: -
--

ALTER TABLE public.groups ENABLE ROW LEVEL SECURITY;

--
-- Name: groups groups_delete; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY groups_delete ON public.groups FOR DELETE TO authenticated USING ((owner_user_id = ( SELECT auth.uid() AS uid)));


--
-- Name: groups groups_insert; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY groups_insert ON public.groups FOR INSERT TO authenticated WITH CHECK ((owner_user_id = ( SELECT auth.uid() AS uid)));


--
-- Name: groups groups_select; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY groups_select ON public.groups FOR SELECT TO authenticated USING (((owner_user_id = ( SELECT auth.uid() AS uid)) OR (id = ANY (ARRAY( SELECT private.visible_group_ids() AS visible_group_ids)))));


--
-- Name: groups groups_update; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY groups_update ON public.groups FOR UPDATE TO authenticated USING ((owner_user_id = ( SELECT auth.uid() AS uid))) WITH CHECK ((owner_user_id = ( SELECT auth.uid() AS uid)));


--
-- Name: members; Type: ROW SECURITY; Schema: public; Owner: -
--

ALTER TABLE public.members ENABLE ROW LEVEL SECURITY;

--
-- Name: members members_insert; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY members_insert ON public.members FOR INSERT TO authenticated WITH CHECK ((private.is_owner(group_id) AND ((claimed_by_user_id IS NULL) OR ((claimed_by_user_id = ( SELECT auth.uid() AS uid)) AND (NOT private.group_has_slots(group_id))))));


--
-- Name: members members_select; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY members_select ON public.members FOR SELECT TO authenticated USING ((group_id = ANY (ARRAY( SELECT private.visible_group_ids() AS visible_group_ids))));


--
-- Name: notification_outbox; Type: ROW SECURITY; Schema: public; Owner: -
--

ALTER TABLE public.notification_outbox ENABLE ROW LEVEL SECURITY;

--
-- Name: photo_meta; Type: ROW SECURITY; Schema: public; Owner: -
--

ALTER TABLE public.photo_meta ENABLE ROW LEVEL SECURITY;

--
-- Name: photo_meta photo_meta_select; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY photo_meta_select ON public.photo_meta FOR SELECT TO authenticated USING ((group_id = ANY (ARRAY( SELECT private.member_group_ids() AS member_group_ids))));


--
-- Name: push_devices; Type: ROW SECURITY; Schema: public; Owner: -
--

ALTER TABLE public.push_devices ENABLE ROW LEVEL SECURITY;

--
-- Name: push_devices push_devices_own; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY push_devices_own ON public.push_devices TO authenticated USING ((user_id = ( SELECT auth.uid() AS uid))) WITH CHECK ((user_id = ( SELECT auth.uid() AS uid)));


--
-- Name: reminder_log; Type: ROW SECURITY; Schema: public; Owner: -
--

ALTER TABLE public.reminder_log ENABLE ROW LEVEL SECURITY;

--
-- Name: requests; Type: ROW SECURITY; Schema: public; Owner: -
--

ALTER TABLE public.requests ENABLE ROW LEVEL SECURITY;

--
-- Name: requests requests_delete; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY requests_delete ON public.requests FOR DELETE TO authenticated USING ((created_by_member_id = private.my_slot(group_id)));


--
-- Name: requests requests_insert; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY requests_insert ON public.requests FOR INSERT TO authenticated WITH CHECK (((created_by_member_id = private.my_slot(group_id)) AND (NOT closed)));


--
-- Name: requests requests_select; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY requests_select ON public.requests FOR SELECT TO authenticated USING ((group_id = ANY (ARRAY( SELECT private.member_group_ids() AS member_group_ids))));


--
-- Name: requests requests_update; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY requests_update ON public.requests FOR UPDATE TO authenticated USING ((created_by_member_id = private.my_slot(group_id))) WITH CHECK ((created_by_member_id = private.my_slot(group_id)));


--
-- Name: responses; Type: ROW SECURITY; Schema: public; Owner: -
--

ALTER TABLE public.responses ENABLE ROW LEVEL SECURITY;

--
-- Name: responses responses_delete; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY responses_delete ON public.responses FOR DELETE TO authenticated USING ((member_id = private.my_slot(private.request_group(request_id))));


--
-- Name: responses responses_insert; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY responses_insert ON public.responses FOR INSERT TO authenticated WITH CHECK (private.may_write_answer(request_id, member_id, storage_paths, thumb_paths));


--
-- Name: responses responses_select; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY responses_select ON public.responses FOR SELECT TO authenticated USING ((request_id = ANY (ARRAY( SELECT private.member_request_ids() AS member_request_ids))));


--
-- Name: responses responses_update; Type: POLICY; Schema: public; Owner: -
--

CREATE POLICY responses_update ON public.responses FOR UPDATE TO authenticated USING ((member_id = private.my_slot(private.request_group(request_id)))) WITH CHECK (private.may_write_answer(request_id, member_id, storage_paths, thumb_paths));


--
-- Name: buckets; Type: ROW SECURITY; Schema: storage; Owner: -
--

ALTER TABLE storage.buckets ENABLE ROW LEVEL SECURITY;

--
-- Name: objects; Type: ROW SECURITY; Schema: storage; Owner: -
--

ALTER TABLE storage.objects ENABLE ROW LEVEL SECURITY;

--
-- Name: objects photos_delete; Type: POLICY; Schema: storage; Owner: -
--

CREATE POLICY photos_delete ON storage.objects FOR DELETE TO authenticated USING (((bucket_id = 'photos'::text) AND (private.my_slot(private.try_uuid((storage.foldername(name))[1])) = private.try_uuid((storage.foldername(name))[3]))));


--
-- Name: objects photos_delete_orphaned; Type: POLICY; Schema: storage; Owner: -
--

CREATE POLICY photos_delete_orphaned ON storage.objects FOR DELETE TO authenticated USING (((bucket_id = 'photos'::text) AND private.is_orphaned_request_file(name)));


--
-- Name: objects photos_insert; Type: POLICY; Schema: storage; Owner: -
--

CREATE POLICY photos_insert ON storage.objects FOR INSERT TO authenticated WITH CHECK (((bucket_id = 'photos'::text) AND (owner_id = (( SELECT auth.uid() AS uid))::text) AND private.may_upload(name)));


--
-- Name: objects photos_select; Type: POLICY; Schema: storage; Owner: -
--

CREATE POLICY photos_select ON storage.objects FOR SELECT TO authenticated USING (((bucket_id = 'photos'::text) AND (lower((storage.foldername(name))[1]) = ANY (ARRAY( SELECT (g.g)::text AS g
   FROM private.member_group_ids() g(g))))));


--
-- Name: supabase_realtime; Type: PUBLICATION; Schema: -; Owner: -
--

CREATE PUBLICATION supabase_realtime WITH (publish = 'insert, update, delete, truncate');


--
-- Name: supabase_realtime group_invitations; Type: PUBLICATION TABLE; Schema: public; Owner: -
--

ALTER PUBLICATION supabase_realtime ADD TABLE ONLY public.group_invitations;


--
-- Name: supabase_realtime groups; Type: PUBLICATION TABLE; Schema: public; Owner: -
--

ALTER PUBLICATION supabase_realtime ADD TABLE ONLY public.groups;


--
-- Name: supabase_realtime members; Type: PUBLICATION TABLE; Schema: public; Owner: -
--

ALTER PUBLICATION supabase_realtime ADD TABLE ONLY public.members;


--
-- Name: supabase_realtime photo_meta; Type: PUBLICATION TABLE; Schema: public; Owner: -
--

ALTER PUBLICATION supabase_realtime ADD TABLE ONLY public.photo_meta;


--
-- Name: supabase_realtime requests; Type: PUBLICATION TABLE; Schema: public; Owner: -
--

ALTER PUBLICATION supabase_realtime ADD TABLE ONLY public.requests;


--
-- Name: supabase_realtime responses; Type: PUBLICATION TABLE; Schema: public; Owner: -
--

ALTER PUBLICATION supabase_realtime ADD TABLE ONLY public.responses;


--
-- Name: SCHEMA auth; Type: ACL; Schema: -; Owner: -
--

GRANT USAGE ON SCHEMA auth TO anon;
GRANT USAGE ON SCHEMA auth TO authenticated;
GRANT USAGE ON SCHEMA auth TO service_role;


--
-- Name: SCHEMA edge; Type: ACL; Schema: -; Owner: -
--

GRANT USAGE ON SCHEMA edge TO authenticated;
GRANT USAGE ON SCHEMA edge TO service_role;


--
-- Name: SCHEMA geo; Type: ACL; Schema: -; Owner: -
--

GRANT USAGE ON SCHEMA geo TO anon;
GRANT USAGE ON SCHEMA geo TO authenticated;
GRANT USAGE ON SCHEMA geo TO service_role;


--
-- Name: SCHEMA private; Type: ACL; Schema: -; Owner: -
--

GRANT USAGE ON SCHEMA private TO anon;
GRANT USAGE ON SCHEMA private TO authenticated;
GRANT USAGE ON SCHEMA private TO service_role;


--
-- Name: SCHEMA public; Type: ACL; Schema: -; Owner: -
--

GRANT USAGE ON SCHEMA public TO anon;
GRANT USAGE ON SCHEMA public TO authenticated;
GRANT USAGE ON SCHEMA public TO service_role;


--
-- Name: SCHEMA storage; Type: ACL; Schema: -; Owner: -
--

GRANT USAGE ON SCHEMA storage TO anon;
GRANT USAGE ON SCHEMA storage TO authenticated;
GRANT USAGE ON SCHEMA storage TO service_role;


--
-- Name: FUNCTION email(); Type: ACL; Schema: auth; Owner: -
--

GRANT ALL ON FUNCTION auth.email() TO anon;
GRANT ALL ON FUNCTION auth.email() TO authenticated;
GRANT ALL ON FUNCTION auth.email() TO service_role;


--
-- Name: FUNCTION jwt(); Type: ACL; Schema: auth; Owner: -
--

GRANT ALL ON FUNCTION auth.jwt() TO anon;
GRANT ALL ON FUNCTION auth.jwt() TO authenticated;
GRANT ALL ON FUNCTION auth.jwt() TO service_role;


--
-- Name: FUNCTION role(); Type: ACL; Schema: auth; Owner: -
--

GRANT ALL ON FUNCTION auth.role() TO anon;
GRANT ALL ON FUNCTION auth.role() TO authenticated;
GRANT ALL ON FUNCTION auth.role() TO service_role;


--
-- Name: FUNCTION uid(); Type: ACL; Schema: auth; Owner: -
--

GRANT ALL ON FUNCTION auth.uid() TO anon;
GRANT ALL ON FUNCTION auth.uid() TO authenticated;
GRANT ALL ON FUNCTION auth.uid() TO service_role;


--
-- Name: FUNCTION account_objects(); Type: ACL; Schema: edge; Owner: -
--

REVOKE ALL ON FUNCTION edge.account_objects() FROM PUBLIC;
GRANT ALL ON FUNCTION edge.account_objects() TO authenticated;
GRANT ALL ON FUNCTION edge.account_objects() TO service_role;


--
-- Name: FUNCTION delete_account(); Type: ACL; Schema: edge; Owner: -
--

REVOKE ALL ON FUNCTION edge.delete_account() FROM PUBLIC;
GRANT ALL ON FUNCTION edge.delete_account() TO authenticated;
GRANT ALL ON FUNCTION edge.delete_account() TO service_role;


--
-- Name: FUNCTION notify_request(p_request_id uuid, p_kind text); Type: ACL; Schema: edge; Owner: -
--

REVOKE ALL ON FUNCTION edge.notify_request(p_request_id uuid, p_kind text) FROM PUBLIC;
GRANT ALL ON FUNCTION edge.notify_request(p_request_id uuid, p_kind text) TO authenticated;
GRANT ALL ON FUNCTION edge.notify_request(p_request_id uuid, p_kind text) TO service_role;


--
-- Name: FUNCTION photo_objects(p_group_id uuid, p_paths text[]); Type: ACL; Schema: edge; Owner: -
--

REVOKE ALL ON FUNCTION edge.photo_objects(p_group_id uuid, p_paths text[]) FROM PUBLIC;
GRANT ALL ON FUNCTION edge.photo_objects(p_group_id uuid, p_paths text[]) TO authenticated;
GRANT ALL ON FUNCTION edge.photo_objects(p_group_id uuid, p_paths text[]) TO service_role;


--
-- Name: FUNCTION save_photo_meta(p_group_id uuid, p_path text, p_taken_at timestamp with time zone, p_lat double precision, p_lng double precision); Type: ACL; Schema: edge; Owner: -
--

REVOKE ALL ON FUNCTION edge.save_photo_meta(p_group_id uuid, p_path text, p_taken_at timestamp with time zone, p_lat double precision, p_lng double precision) FROM PUBLIC;
GRANT ALL ON FUNCTION edge.save_photo_meta(p_group_id uuid, p_path text, p_taken_at timestamp with time zone, p_lat double precision, p_lng double precision) TO authenticated;
GRANT ALL ON FUNCTION edge.save_photo_meta(p_group_id uuid, p_path text, p_taken_at timestamp with time zone, p_lat double precision, p_lng double precision) TO service_role;


--
-- Name: FUNCTION send_group_invite(p_member_id uuid, p_email text); Type: ACL; Schema: edge; Owner: -
--

REVOKE ALL ON FUNCTION edge.send_group_invite(p_member_id uuid, p_email text) FROM PUBLIC;
GRANT ALL ON FUNCTION edge.send_group_invite(p_member_id uuid, p_email text) TO authenticated;
GRANT ALL ON FUNCTION edge.send_group_invite(p_member_id uuid, p_email text) TO service_role;


--
-- Name: FUNCTION send_request_reminder(p_request_id uuid); Type: ACL; Schema: edge; Owner: -
--

REVOKE ALL ON FUNCTION edge.send_request_reminder(p_request_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION edge.send_request_reminder(p_request_id uuid) TO authenticated;
GRANT ALL ON FUNCTION edge.send_request_reminder(p_request_id uuid) TO service_role;


--
-- Name: FUNCTION distance_km(lat1 double precision, lng1 double precision, lat2 double precision, lng2 double precision); Type: ACL; Schema: geo; Owner: -
--

GRANT ALL ON FUNCTION geo.distance_km(lat1 double precision, lng1 double precision, lat2 double precision, lng2 double precision) TO anon;
GRANT ALL ON FUNCTION geo.distance_km(lat1 double precision, lng1 double precision, lat2 double precision, lng2 double precision) TO authenticated;
GRANT ALL ON FUNCTION geo.distance_km(lat1 double precision, lng1 double precision, lat2 double precision, lng2 double precision) TO service_role;


--
-- Name: FUNCTION fill_photo_place(); Type: ACL; Schema: geo; Owner: -
--

GRANT ALL ON FUNCTION geo.fill_photo_place() TO anon;
GRANT ALL ON FUNCTION geo.fill_photo_place() TO authenticated;
GRANT ALL ON FUNCTION geo.fill_photo_place() TO service_role;


--
-- Name: FUNCTION nearest_place_name(p_lat double precision, p_lng double precision, p_max_km double precision); Type: ACL; Schema: geo; Owner: -
--

GRANT ALL ON FUNCTION geo.nearest_place_name(p_lat double precision, p_lng double precision, p_max_km double precision) TO anon;
GRANT ALL ON FUNCTION geo.nearest_place_name(p_lat double precision, p_lng double precision, p_max_km double precision) TO authenticated;
GRANT ALL ON FUNCTION geo.nearest_place_name(p_lat double precision, p_lng double precision, p_max_km double precision) TO service_role;


--
-- Name: FUNCTION search_key(p_text text); Type: ACL; Schema: geo; Owner: -
--

GRANT ALL ON FUNCTION geo.search_key(p_text text) TO anon;
GRANT ALL ON FUNCTION geo.search_key(p_text text) TO authenticated;
GRANT ALL ON FUNCTION geo.search_key(p_text text) TO service_role;


--
-- Name: FUNCTION search_place(p_query text); Type: ACL; Schema: geo; Owner: -
--

GRANT ALL ON FUNCTION geo.search_place(p_query text) TO anon;
GRANT ALL ON FUNCTION geo.search_place(p_query text) TO authenticated;
GRANT ALL ON FUNCTION geo.search_place(p_query text) TO service_role;


--
-- Name: FUNCTION can_see_group(gid uuid); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.can_see_group(gid uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.can_see_group(gid uuid) TO authenticated;
GRANT ALL ON FUNCTION private.can_see_group(gid uuid) TO service_role;


--
-- Name: FUNCTION group_has_slots(gid uuid); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.group_has_slots(gid uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.group_has_slots(gid uuid) TO authenticated;
GRANT ALL ON FUNCTION private.group_has_slots(gid uuid) TO service_role;


--
-- Name: FUNCTION group_preview(gid uuid); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.group_preview(gid uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.group_preview(gid uuid) TO authenticated;
GRANT ALL ON FUNCTION private.group_preview(gid uuid) TO service_role;


--
-- Name: FUNCTION groups_guard(); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.groups_guard() FROM PUBLIC;
GRANT ALL ON FUNCTION private.groups_guard() TO authenticated;
GRANT ALL ON FUNCTION private.groups_guard() TO service_role;


--
-- Name: FUNCTION is_invited(gid uuid); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.is_invited(gid uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.is_invited(gid uuid) TO authenticated;
GRANT ALL ON FUNCTION private.is_invited(gid uuid) TO service_role;


--
-- Name: FUNCTION is_member(gid uuid); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.is_member(gid uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.is_member(gid uuid) TO authenticated;
GRANT ALL ON FUNCTION private.is_member(gid uuid) TO service_role;


--
-- Name: FUNCTION is_orphaned_request_file(object_name text); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.is_orphaned_request_file(object_name text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.is_orphaned_request_file(object_name text) TO authenticated;
GRANT ALL ON FUNCTION private.is_orphaned_request_file(object_name text) TO service_role;


--
-- Name: FUNCTION is_owner(gid uuid); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.is_owner(gid uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.is_owner(gid uuid) TO authenticated;
GRANT ALL ON FUNCTION private.is_owner(gid uuid) TO service_role;


--
-- Name: FUNCTION may_upload(object_name text); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.may_upload(object_name text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.may_upload(object_name text) TO authenticated;
GRANT ALL ON FUNCTION private.may_upload(object_name text) TO service_role;


--
-- Name: FUNCTION may_write_answer(rid uuid, mid uuid, storage_paths text[], thumb_paths text[]); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.may_write_answer(rid uuid, mid uuid, storage_paths text[], thumb_paths text[]) FROM PUBLIC;
GRANT ALL ON FUNCTION private.may_write_answer(rid uuid, mid uuid, storage_paths text[], thumb_paths text[]) TO authenticated;
GRANT ALL ON FUNCTION private.may_write_answer(rid uuid, mid uuid, storage_paths text[], thumb_paths text[]) TO service_role;


--
-- Name: FUNCTION member_group_ids(); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.member_group_ids() FROM PUBLIC;
GRANT ALL ON FUNCTION private.member_group_ids() TO authenticated;
GRANT ALL ON FUNCTION private.member_group_ids() TO service_role;


--
-- Name: FUNCTION member_request_ids(); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.member_request_ids() FROM PUBLIC;
GRANT ALL ON FUNCTION private.member_request_ids() TO authenticated;
GRANT ALL ON FUNCTION private.member_request_ids() TO service_role;


--
-- Name: FUNCTION my_slot(gid uuid); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.my_slot(gid uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.my_slot(gid uuid) TO authenticated;
GRANT ALL ON FUNCTION private.my_slot(gid uuid) TO service_role;


--
-- Name: FUNCTION new_secret_code(); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.new_secret_code() FROM PUBLIC;
GRANT ALL ON FUNCTION private.new_secret_code() TO authenticated;
GRANT ALL ON FUNCTION private.new_secret_code() TO service_role;


--
-- Name: FUNCTION paths_in_folder(paths text[], folder text); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.paths_in_folder(paths text[], folder text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.paths_in_folder(paths text[], folder text) TO authenticated;
GRANT ALL ON FUNCTION private.paths_in_folder(paths text[], folder text) TO service_role;


--
-- Name: FUNCTION request_group(rid uuid); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.request_group(rid uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION private.request_group(rid uuid) TO authenticated;
GRANT ALL ON FUNCTION private.request_group(rid uuid) TO service_role;


--
-- Name: FUNCTION requests_guard(); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.requests_guard() FROM PUBLIC;
GRANT ALL ON FUNCTION private.requests_guard() TO authenticated;
GRANT ALL ON FUNCTION private.requests_guard() TO service_role;


--
-- Name: FUNCTION require_user(); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.require_user() FROM PUBLIC;
GRANT ALL ON FUNCTION private.require_user() TO authenticated;
GRANT ALL ON FUNCTION private.require_user() TO service_role;


--
-- Name: FUNCTION responses_guard(); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.responses_guard() FROM PUBLIC;
GRANT ALL ON FUNCTION private.responses_guard() TO authenticated;
GRANT ALL ON FUNCTION private.responses_guard() TO service_role;


--
-- Name: FUNCTION responses_insert_guard(); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.responses_insert_guard() FROM PUBLIC;
GRANT ALL ON FUNCTION private.responses_insert_guard() TO authenticated;
GRANT ALL ON FUNCTION private.responses_insert_guard() TO service_role;


--
-- Name: FUNCTION token_hash(token text); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.token_hash(token text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.token_hash(token text) TO authenticated;
GRANT ALL ON FUNCTION private.token_hash(token text) TO service_role;


--
-- Name: FUNCTION try_uuid(value text); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.try_uuid(value text) FROM PUBLIC;
GRANT ALL ON FUNCTION private.try_uuid(value text) TO authenticated;
GRANT ALL ON FUNCTION private.try_uuid(value text) TO service_role;


--
-- Name: FUNCTION visible_group_ids(); Type: ACL; Schema: private; Owner: -
--

REVOKE ALL ON FUNCTION private.visible_group_ids() FROM PUBLIC;
GRANT ALL ON FUNCTION private.visible_group_ids() TO authenticated;
GRANT ALL ON FUNCTION private.visible_group_ids() TO service_role;


--
-- Name: FUNCTION add_group_member(p_group_id uuid, p_name text, p_email text); Type: ACL; Schema: public; Owner: -
--

REVOKE ALL ON FUNCTION public.add_group_member(p_group_id uuid, p_name text, p_email text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.add_group_member(p_group_id uuid, p_name text, p_email text) TO authenticated;
GRANT ALL ON FUNCTION public.add_group_member(p_group_id uuid, p_name text, p_email text) TO service_role;


--
-- Name: FUNCTION claim_member_with_code(code text, p_member_id uuid); Type: ACL; Schema: public; Owner: -
--

REVOKE ALL ON FUNCTION public.claim_member_with_code(code text, p_member_id uuid) FROM PUBLIC;
GRANT ALL ON FUNCTION public.claim_member_with_code(code text, p_member_id uuid) TO authenticated;
GRANT ALL ON FUNCTION public.claim_member_with_code(code text, p_member_id uuid) TO service_role;


--
-- Name: FUNCTION claim_member_with_token(p_token text); Type: ACL; Schema: public; Owner: -
--

REVOKE ALL ON FUNCTION public.claim_member_with_token(p_token text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.claim_member_with_token(p_token text) TO authenticated;
GRANT ALL ON FUNCTION public.claim_member_with_token(p_token text) TO service_role;


--
-- Name: FUNCTION group_preview_for_invite_code(code text); Type: ACL; Schema: public; Owner: -
--

REVOKE ALL ON FUNCTION public.group_preview_for_invite_code(code text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.group_preview_for_invite_code(code text) TO authenticated;
GRANT ALL ON FUNCTION public.group_preview_for_invite_code(code text) TO service_role;


--
-- Name: FUNCTION group_preview_for_invite_token(p_token text); Type: ACL; Schema: public; Owner: -
--

REVOKE ALL ON FUNCTION public.group_preview_for_invite_token(p_token text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.group_preview_for_invite_token(p_token text) TO authenticated;
GRANT ALL ON FUNCTION public.group_preview_for_invite_token(p_token text) TO service_role;


--
-- Name: FUNCTION set_group_icon(gid uuid, path text); Type: ACL; Schema: public; Owner: -
--

REVOKE ALL ON FUNCTION public.set_group_icon(gid uuid, path text) FROM PUBLIC;
GRANT ALL ON FUNCTION public.set_group_icon(gid uuid, path text) TO authenticated;
GRANT ALL ON FUNCTION public.set_group_icon(gid uuid, path text) TO service_role;


--
-- Name: FUNCTION attach_triggers(); Type: ACL; Schema: realtime_local; Owner: -
--

REVOKE ALL ON FUNCTION realtime_local.attach_triggers() FROM PUBLIC;


--
-- Name: FUNCTION read_as(callers jsonb); Type: ACL; Schema: realtime_local; Owner: -
--

REVOKE ALL ON FUNCTION realtime_local.read_as(callers jsonb) FROM PUBLIC;


--
-- Name: FUNCTION extension(name text); Type: ACL; Schema: storage; Owner: -
--

GRANT ALL ON FUNCTION storage.extension(name text) TO anon;
GRANT ALL ON FUNCTION storage.extension(name text) TO authenticated;
GRANT ALL ON FUNCTION storage.extension(name text) TO service_role;


--
-- Name: FUNCTION filename(name text); Type: ACL; Schema: storage; Owner: -
--

GRANT ALL ON FUNCTION storage.filename(name text) TO anon;
GRANT ALL ON FUNCTION storage.filename(name text) TO authenticated;
GRANT ALL ON FUNCTION storage.filename(name text) TO service_role;


--
-- Name: FUNCTION foldername(name text); Type: ACL; Schema: storage; Owner: -
--

GRANT ALL ON FUNCTION storage.foldername(name text) TO anon;
GRANT ALL ON FUNCTION storage.foldername(name text) TO authenticated;
GRANT ALL ON FUNCTION storage.foldername(name text) TO service_role;


--
-- Name: TABLE places; Type: ACL; Schema: geo; Owner: -
--

GRANT SELECT ON TABLE geo.places TO anon;
GRANT SELECT ON TABLE geo.places TO authenticated;
GRANT SELECT ON TABLE geo.places TO service_role;


--
-- Name: TABLE group_invitation_tokens; Type: ACL; Schema: public; Owner: -
--

GRANT ALL ON TABLE public.group_invitation_tokens TO service_role;


--
-- Name: TABLE group_invitations; Type: ACL; Schema: public; Owner: -
--

GRANT SELECT,REFERENCES,TRIGGER ON TABLE public.group_invitations TO authenticated;
GRANT ALL ON TABLE public.group_invitations TO service_role;


--
-- Name: TABLE groups; Type: ACL; Schema: public; Owner: -
--

GRANT ALL ON TABLE public.groups TO anon;
GRANT ALL ON TABLE public.groups TO authenticated;
GRANT ALL ON TABLE public.groups TO service_role;


--
-- Name: TABLE members; Type: ACL; Schema: public; Owner: -
--

GRANT ALL ON TABLE public.members TO anon;
GRANT ALL ON TABLE public.members TO authenticated;
GRANT ALL ON TABLE public.members TO service_role;


--
-- Name: TABLE notification_outbox; Type: ACL; Schema: public; Owner: -
--

GRANT ALL ON TABLE public.notification_outbox TO service_role;


--
-- Name: SEQUENCE notification_outbox_id_seq; Type: ACL; Schema: public; Owner: -
--

GRANT ALL ON SEQUENCE public.notification_outbox_id_seq TO anon;
GRANT ALL ON SEQUENCE public.notification_outbox_id_seq TO authenticated;
GRANT ALL ON SEQUENCE public.notification_outbox_id_seq TO service_role;


--
-- Name: TABLE photo_meta; Type: ACL; Schema: public; Owner: -
--

GRANT SELECT,REFERENCES,TRIGGER ON TABLE public.photo_meta TO authenticated;
GRANT ALL ON TABLE public.photo_meta TO service_role;


--
-- Name: TABLE push_devices; Type: ACL; Schema: public; Owner: -
--

GRANT ALL ON TABLE public.push_devices TO anon;
GRANT ALL ON TABLE public.push_devices TO authenticated;
GRANT ALL ON TABLE public.push_devices TO service_role;


--
-- Name: TABLE reminder_log; Type: ACL; Schema: public; Owner: -
--

GRANT ALL ON TABLE public.reminder_log TO service_role;


--
-- Name: SEQUENCE reminder_log_id_seq; Type: ACL; Schema: public; Owner: -
--

GRANT ALL ON SEQUENCE public.reminder_log_id_seq TO anon;
GRANT ALL ON SEQUENCE public.reminder_log_id_seq TO authenticated;
GRANT ALL ON SEQUENCE public.reminder_log_id_seq TO service_role;


--
-- Name: TABLE requests; Type: ACL; Schema: public; Owner: -
--

GRANT ALL ON TABLE public.requests TO anon;
GRANT ALL ON TABLE public.requests TO authenticated;
GRANT ALL ON TABLE public.requests TO service_role;


--
-- Name: TABLE responses; Type: ACL; Schema: public; Owner: -
--

GRANT ALL ON TABLE public.responses TO anon;
GRANT ALL ON TABLE public.responses TO authenticated;
GRANT ALL ON TABLE public.responses TO service_role;


--
-- Name: TABLE buckets; Type: ACL; Schema: storage; Owner: -
--

GRANT ALL ON TABLE storage.buckets TO service_role;
GRANT SELECT ON TABLE storage.buckets TO anon;
GRANT SELECT ON TABLE storage.buckets TO authenticated;


--
-- Name: TABLE objects; Type: ACL; Schema: storage; Owner: -
--

GRANT ALL ON TABLE storage.objects TO service_role;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE storage.objects TO anon;
GRANT SELECT,INSERT,DELETE,UPDATE ON TABLE storage.objects TO authenticated;


--
-- Name: DEFAULT PRIVILEGES FOR SEQUENCES; Type: DEFAULT ACL; Schema: public; Owner: -
--

ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON SEQUENCES  TO anon;
ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON SEQUENCES  TO authenticated;
ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON SEQUENCES  TO service_role;


--
-- Name: DEFAULT PRIVILEGES FOR FUNCTIONS; Type: DEFAULT ACL; Schema: public; Owner: -
--

ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON FUNCTIONS  TO anon;
ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON FUNCTIONS  TO authenticated;
ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON FUNCTIONS  TO service_role;


--
-- Name: DEFAULT PRIVILEGES FOR TABLES; Type: DEFAULT ACL; Schema: public; Owner: -
--

ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON TABLES  TO anon;
ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON TABLES  TO authenticated;
ALTER DEFAULT PRIVILEGES FOR ROLE postgres IN SCHEMA public GRANT ALL ON TABLES  TO service_role;


--
-- PostgreSQL database dump complete
--

\unrestrict Jfg8dvPbzyhqfnVo7VQT19tCoPxMJqO8AcgvXlsAtNqJy1wtOOhdHzFbM6tsTV2

