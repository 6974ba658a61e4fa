-- Deleting a request deletes its answers with it (by cascade), but not the answers' stored
-- files: those go through the storage API, from the app of whoever deleted the request. That
-- member did not upload them, and only uploaders may delete files, so a second rule lets any
-- member of the group remove files under the folder of a request that no longer exists.
-- Nothing can point at such a file any more, and no upload can land there (an upload needs
-- the request), so the rule removes only what would otherwise stay unreachable for ever.

create or replace function private.is_orphaned_request_file(object_name text) returns boolean
language sql stable security definer
set search_path = ''
as $$
    select array_length(storage.foldername(object_name), 1) = 3
       and private.try_uuid((storage.foldername(object_name))[2]) is not null
       and private.is_member(private.try_uuid((storage.foldername(object_name))[1]))
       and not exists (
           select 1 from public.requests r
           where r.id = private.try_uuid((storage.foldername(object_name))[2]))
$$;
revoke all on function private.is_orphaned_request_file(text) from public;
grant execute on function private.is_orphaned_request_file(text) to authenticated, service_role;

create policy photos_delete_orphaned on storage.objects for delete to authenticated
    using (bucket_id = 'photos' and private.is_orphaned_request_file(name));
