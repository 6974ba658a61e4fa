-- Who sees and writes what. Every table has row-level security; the helpers below are
-- security definer so that policies can look at other tables without recursing into
-- their policies, and each has a fixed, empty search_path.
--
-- Read policies must cost the same for one row as for a busy account's twenty thousand, so
-- they never call a helper per row: the caller's groups (or requests) come from one
-- set-returning helper wrapped as `= any (array(select …))`, which the planner runs once per
-- statement as an init plan and can match against an index, and auth.uid() is wrapped as
-- `(select auth.uid())` for the same reason. The per-row helpers serve the write policies,
-- which only ever see the few rows a write names.

create or replace function private.try_uuid(value text) returns uuid
language sql immutable
set search_path = ''
as $$
    select case when value ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
                then value::uuid end
$$;

create or replace function private.is_owner(gid uuid) returns boolean
language sql stable security definer
set search_path = ''
as $$
    select exists (select 1 from public.groups g where g.id = gid and g.owner_user_id = auth.uid())
$$;

-- The caller's claimed slot in a group, if any.
create or replace function private.my_slot(gid uuid) returns uuid
language sql stable security definer
set search_path = ''
as $$
    select m.id from public.members m where m.group_id = gid and m.claimed_by_user_id = auth.uid()
$$;

-- Owner or claimed member: may see requests, answers and photo metadata.
create or replace function private.is_member(gid uuid) returns boolean
language sql stable security definer
set search_path = ''
as $$
    select private.is_owner(gid) or private.my_slot(gid) is not null
$$;

-- The caller's confirmed e-mail address is the invite address of a free slot.
create or replace function private.is_invited(gid uuid) returns boolean
language sql stable security definer
set search_path = ''
as $$
    select exists (
        select 1 from public.members m
        where m.group_id = gid
          and m.claimed_by_user_id is null
          and m.invite_email is not null
          and lower(btrim(m.invite_email)) = lower(nullif(auth.email(), '')))
$$;

create or replace function private.can_see_group(gid uuid) returns boolean
language sql stable security definer
set search_path = ''
as $$
    select private.is_member(gid) or private.is_invited(gid)
$$;

create or replace function private.group_has_slots(gid uuid) returns boolean
language sql stable security definer
set search_path = ''
as $$
    select exists (select 1 from public.members m where m.group_id = gid)
$$;

-- The groups whose requests, answers, photo metadata and files the caller may see: those
-- it owns or holds a slot in.
create or replace function private.member_group_ids() returns setof uuid
language sql stable security definer
rows 100
set search_path = ''
as $$
    select g.id from public.groups g where g.owner_user_id = auth.uid()
    union
    select m.group_id from public.members m where m.claimed_by_user_id = auth.uid()
$$;

-- The groups whose name, slots and invitations the caller may see: its member groups and
-- those with a free slot for its confirmed e-mail address.
create or replace function private.visible_group_ids() returns setof uuid
language sql stable security definer
rows 100
set search_path = ''
as $$
    select private.member_group_ids()
    union
    select m.group_id from public.members m
    where m.claimed_by_user_id is null
      and m.invite_email is not null
      and lower(btrim(m.invite_email)) = lower(nullif(auth.email(), ''))
$$;

-- The requests of the caller's member groups; answers carry no group of their own.
create or replace function private.member_request_ids() returns setof uuid
language sql stable security definer
rows 1000
set search_path = ''
as $$
    select r.id from public.requests r where r.group_id = any (array(select private.member_group_ids()))
$$;

create or replace function private.request_group(rid uuid) returns uuid
language sql stable security definer
set search_path = ''
as $$
    select r.group_id from public.requests r where r.id = rid
$$;

-- Every path lies in the folder <group>/<request>/<member>/ and names a file in it.
create or replace function private.paths_in_folder(paths text[], folder text) returns boolean
language sql immutable
set search_path = ''
as $$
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

-- The caller answers as its own slot, to a request of that slot's group that targets it,
-- with files only in the slot's folder. (Open or closed is the trigger's business.)
create or replace function private.may_write_answer(rid uuid, mid uuid, storage_paths text[], thumb_paths text[])
returns boolean
language sql stable security definer
set search_path = ''
as $$
    select exists (
        select 1 from public.requests r
        where r.id = rid
          and private.my_slot(r.group_id) = mid
          and (r.target_member_ids is null or mid = any (r.target_member_ids))
          and private.paths_in_folder(coalesce(storage_paths, '{}') || coalesce(thumb_paths, '{}'),
                                      r.group_id::text || '/' || r.id::text || '/' || mid::text || '/'))
$$;

-- A new answer needs an open request. An upsert proposes an insert first, so an answer that
-- already exists is left to the update trigger, which lets it only lose files.
create or replace function private.responses_insert_guard() returns trigger
language plpgsql security definer
set search_path = ''
as $$
begin
    if (select r.closed from public.requests r where r.id = new.request_id)
       and not exists (select 1 from public.responses x
                       where x.request_id = new.request_id and x.member_id = new.member_id) then
        raise exception 'the request is closed' using errcode = '42501';
    end if;
    return new;
end
$$;

create trigger responses_insert_guard before insert on public.responses
    for each row execute function private.responses_insert_guard();

revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;
-- Helpers added later start out closed as well.
alter default privileges in schema private revoke execute on functions from public;

-- Policies ----------------------------------------------------------------------------------

alter table public.groups enable row level security;
alter table public.members enable row level security;
alter table public.requests enable row level security;
alter table public.responses enable row level security;
alter table public.group_invitations enable row level security;
alter table public.group_invitation_tokens enable row level security;
alter table public.photo_meta enable row level security;
alter table public.notification_outbox enable row level security;
alter table public.push_devices enable row level security;
alter table public.reminder_log enable row level security;

-- Privileges as a hosted project grants them by default, made explicit; the tables that only
-- the functions and the service role use get none.
grant select, insert, update, delete on public.groups, public.members, public.requests, public.responses,
    public.push_devices to authenticated;
grant select on public.group_invitations, public.photo_meta to authenticated;
revoke insert, update, delete, truncate on public.group_invitations, public.photo_meta from authenticated;
revoke all on public.group_invitations, public.group_invitation_tokens, public.photo_meta,
    public.notification_outbox, public.reminder_log from anon;
revoke all on public.group_invitation_tokens, public.notification_outbox, public.reminder_log from authenticated;
grant all on all tables in schema public to service_role;
grant usage, select on all sequences in schema public to service_role;

-- The owner sees the new row directly (the helpers read a snapshot from before the insert).
create policy groups_select on public.groups for select to authenticated
    using (owner_user_id = (select auth.uid()) or id = any (array(select private.visible_group_ids())));
create policy groups_insert on public.groups for insert to authenticated
    with check (owner_user_id = (select auth.uid()));
create policy groups_update on public.groups for update to authenticated
    using (owner_user_id = (select auth.uid())) with check (owner_user_id = (select auth.uid()));
create policy groups_delete on public.groups for delete to authenticated
    using (owner_user_id = (select auth.uid()));

-- Slots: the owner creates them; only its own first slot may name a user (the owner).
-- Claiming happens only in claim_member_with_code / claim_member_with_token.
create policy members_select on public.members for select to authenticated
    using (group_id = any (array(select private.visible_group_ids())));
create policy members_insert on public.members for insert to authenticated
    with check (private.is_owner(group_id)
                and (claimed_by_user_id is null
                     or (claimed_by_user_id = (select auth.uid()) and not private.group_has_slots(group_id))));

create policy group_invitations_select on public.group_invitations for select to authenticated
    using (group_id = any (array(select private.visible_group_ids())));

create policy requests_select on public.requests for select to authenticated
    using (group_id = any (array(select private.member_group_ids())));
create policy requests_insert on public.requests for insert to authenticated
    with check (created_by_member_id = private.my_slot(group_id) and not closed);
create policy requests_update on public.requests for update to authenticated
    using (created_by_member_id = private.my_slot(group_id))
    with check (created_by_member_id = private.my_slot(group_id));
create policy requests_delete on public.requests for delete to authenticated
    using (created_by_member_id = private.my_slot(group_id));

create policy responses_select on public.responses for select to authenticated
    using (request_id = any (array(select private.member_request_ids())));
create policy responses_insert on public.responses for insert to authenticated
    with check (private.may_write_answer(request_id, member_id, storage_paths, thumb_paths));
create policy responses_update on public.responses for update to authenticated
    using (member_id = private.my_slot(private.request_group(request_id)))
    with check (private.may_write_answer(request_id, member_id, storage_paths, thumb_paths));
create policy responses_delete on public.responses for delete to authenticated
    using (member_id = private.my_slot(private.request_group(request_id)));

create policy photo_meta_select on public.photo_meta for select to authenticated
    using (group_id = any (array(select private.member_group_ids())));

create policy push_devices_own on public.push_devices for all to authenticated
    using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));

-- Storage: files of the bucket "photos" live under <group>/<request>/<member>/. Members of the
-- group read them; a member uploads only into its own slot's folder of a request of that group;
-- only the uploader deletes. The group folder is compared as text: a folder names a group
-- exactly when, lower-cased, it is the group id's canonical form.
create or replace function private.may_upload(object_name text) returns boolean
language sql stable security definer
set search_path = ''
as $$
    select array_length(storage.foldername(object_name), 1) = 3
       and exists (
           select 1 from public.requests r
           where r.id = private.try_uuid((storage.foldername(object_name))[2])
             and r.group_id = private.try_uuid((storage.foldername(object_name))[1])
             and private.my_slot(r.group_id) = private.try_uuid((storage.foldername(object_name))[3]))
       and private.paths_in_folder(array[object_name], array_to_string(storage.foldername(object_name), '/') || '/')
$$;
revoke all on function private.may_upload(text) from public;
grant execute on function private.may_upload(text) to authenticated, service_role;

create policy photos_select on storage.objects for select to authenticated
    using (bucket_id = 'photos'
           and lower((storage.foldername(name))[1]) = any (array(select g::text from private.member_group_ids() g)));
create policy photos_insert on storage.objects for insert to authenticated
    with check (bucket_id = 'photos' and owner_id = (select auth.uid())::text and private.may_upload(name));
create policy photos_delete on storage.objects for delete to authenticated
    using (bucket_id = 'photos' and owner_id = (select auth.uid())::text);
