-- The automatic icon changes (a first photo becoming the icon, a removed file's icon being
-- cleared) are decided from what one computer last saw; another member may have set an icon
-- since. replace_group_icon changes the icon only while it is still the one the caller saw
-- (expected_path null: while the group has none), in the same statement, and says whether it
-- did. set_group_icon stays the unconditional choice of a member.
create or replace function public.replace_group_icon(gid uuid, expected_path text, path text)
returns boolean
language plpgsql volatile security definer
set search_path = ''
as $$
declare
    replaced integer;
begin
    perform private.require_user();
    if not private.is_member(gid) then
        raise exception 'only members of the group set its icon' using errcode = '42501';
    end if;
    if path is not null and not private.paths_in_folder(array[path], gid::text || '/') or path = '' then
        raise exception 'the icon must be a file of the group' using errcode = '22023';
    end if;
    update public.groups g set icon_path = path
        where g.id = gid and g.icon_path is not distinct from expected_path;
    get diagnostics replaced = row_count;
    return replaced > 0;
end
$$;

revoke all on function public.replace_group_icon(uuid, text, text) from public, anon;
grant execute on function public.replace_group_icon(uuid, text, text) to authenticated, service_role;
