-- A busy account for the benchmarks, written in one transaction (not through the API):
-- the user {{user_id}} owns {{groups}} groups of {{members}} slots (the first claimed by the
-- user, the others invited by e-mail), each with {{requests}} requests that every slot
-- answered with {{photos}} photos. The benchmark program fills in the placeholders.
do $$
declare
    uid uuid := '{{user_id}}';
    gid uuid;
    rid uuid;
    slots uuid[];
    slot uuid;
    paths text[];
begin
    for g in 1..{{groups}} loop
        insert into public.groups (name, owner_user_id) values ('Gruppe ' || g, uid) returning id into gid;
        slots := '{}';
        for s in 1..{{members}} loop
            insert into public.members (group_id, name, claimed_by_user_id, invite_email)
            values (gid, 'Medlem ' || s, case when s = 1 then uid end,
                    case when s > 1 then 'medlem' || s || '.' || g || '@example.org' end)
            returning id into slot;
            slots := slots || slot;
            if s > 1 then
                insert into public.group_invitations (group_id, member_id, email, invited_by_user_id)
                values (gid, slot, 'medlem' || s || '.' || g || '@example.org', uid);
            end if;
        end loop;
        for r in 1..{{requests}} loop
            insert into public.requests (group_id, title, created_by_member_id, target_member_ids)
            values (gid, 'Bilder fra dag ' || r, slots[1], slots) returning id into rid;
            foreach slot in array slots loop
                select array_agg(gid || '/' || rid || '/' || slot || '/' || p || '.jpg')
                into paths from generate_series(1, {{photos}}) p;
                insert into public.responses (request_id, member_id, type, storage_paths, thumb_paths, photo_count)
                values (rid, slot, 'photos', paths, paths, {{photos}});
            end loop;
        end loop;
    end loop;
end
$$;
