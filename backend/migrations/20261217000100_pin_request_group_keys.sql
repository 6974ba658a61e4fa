-- A group's or a request's id is what everything else hangs on: stored files live under
-- folders named by them, and a file under a request that no longer exists may be removed by
-- any member. So an update keeps the id, as it already keeps the other keys; a changed id
-- would let a request's creator make its files look orphaned and have them removed.

create or replace function private.groups_guard() returns trigger
language plpgsql
set search_path = ''
as $$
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

create or replace function private.requests_guard() returns trigger
language plpgsql
set search_path = ''
as $$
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
