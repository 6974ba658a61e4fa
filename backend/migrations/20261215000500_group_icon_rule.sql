-- A group's icon is a file of that group, however the row is written: set_group_icon checks
-- this, and so must a direct insert or update of the row through the API, or an owner could
-- point the icon at another group's file and have it signed for every member.
create or replace function private.groups_icon_guard() returns trigger
language plpgsql
set search_path = ''
as $$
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

create trigger groups_icon_guard before insert or update on public.groups
    for each row execute function private.groups_icon_guard();
