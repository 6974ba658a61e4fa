-- delete-account in two steps for storage that removes objects only through its own API: first
-- the caller's objects are named (edge.account_objects) and removed through that API, then
-- edge.delete_account removes the data. When the files are already gone, their photo_meta rows
-- must go as well, so delete_account now finds those by path rather than by removed object.

-- The objects delete-account removes: everything in the caller's own groups, the caller's
-- uploads, and whatever lies in a slot the caller holds.
create or replace function edge.account_objects()
returns jsonb
language plpgsql stable security definer
set search_path = ''
as $$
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

create or replace function edge.delete_account()
returns jsonb
language plpgsql volatile security definer
set search_path = ''
as $$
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

revoke all on function edge.account_objects() from public, anon;
grant execute on function edge.account_objects() to authenticated, service_role;
