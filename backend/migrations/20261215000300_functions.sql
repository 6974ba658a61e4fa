-- Server functions the app calls by name. Each checks its caller itself (security definer,
-- fixed search_path) and reveals no more than slot names.

create or replace function private.require_user() returns uuid
language plpgsql stable
set search_path = ''
as $$
declare
    uid uuid := auth.uid();
begin
    if uid is null then
        raise exception 'not signed in' using errcode = '42501';
    end if;
    return uid;
end
$$;
revoke all on function private.require_user() from public;
grant execute on function private.require_user() to authenticated, service_role;

create or replace function private.token_hash(token text) returns text
language sql immutable
set search_path = ''
as $$
    select encode(sha256(convert_to(coalesce(token, ''), 'UTF8')), 'hex')
$$;

create or replace function private.group_preview(gid uuid) returns jsonb
language sql stable security definer
set search_path = ''
as $$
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

create or replace function public.add_group_member(p_group_id uuid, p_name text, p_email text default null)
returns json
language plpgsql volatile security definer
set search_path = ''
as $$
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

create or replace function public.group_preview_for_invite_code(code text)
returns json
language plpgsql stable security definer
set search_path = ''
as $$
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

create or replace function public.group_preview_for_invite_token(p_token text)
returns json
language plpgsql volatile security definer
set search_path = ''
as $$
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

-- Claims the slot for the caller; false when the code or slot is wrong, the slot is taken,
-- or the caller already holds another slot in the group.
create or replace function public.claim_member_with_code(code text, p_member_id uuid)
returns boolean
language plpgsql volatile security definer
set search_path = ''
as $$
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

create or replace function public.claim_member_with_token(p_token text)
returns json
language plpgsql volatile security definer
set search_path = ''
as $$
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

-- Sets or clears (path null) the group's icon; the file must lie in the group's folder.
create or replace function public.set_group_icon(gid uuid, path text)
returns void
language plpgsql volatile security definer
set search_path = ''
as $$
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

revoke all on function public.add_group_member(uuid, text, text),
    public.group_preview_for_invite_code(text),
    public.group_preview_for_invite_token(text),
    public.claim_member_with_code(text, uuid),
    public.claim_member_with_token(text),
    public.set_group_icon(uuid, text)
    from public, anon;
grant execute on function public.add_group_member(uuid, text, text),
    public.group_preview_for_invite_code(text),
    public.group_preview_for_invite_token(text),
    public.claim_member_with_code(text, uuid),
    public.claim_member_with_token(text),
    public.set_group_icon(uuid, text)
    to authenticated, service_role;
revoke all on function private.group_preview(uuid), private.token_hash(text) from public;
grant execute on function private.group_preview(uuid), private.token_hash(text) to authenticated, service_role;
