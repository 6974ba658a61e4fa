-- A generated account of a busy user, written straight into the database in one transaction
-- (not through the API, so that setting up a large account takes seconds). Tests and
-- benchmarks share it:
--
--   psql -X -q -v owner=<user id> [-v groups=100 -v requests=2000 -v photos=20000
--        -v strangers=10] -f bench/generate_account.sql <conninfo>
--
-- `owner` must already exist in auth.users (sign in once first). The account gets `groups`
-- groups, every other one owned by the user and the rest owned by a companion in which the
-- user holds a slot; `requests` requests spread over them round robin; and `photos` photos
-- spread evenly over the requests (photos / requests each, so give a multiple), answered by
-- two members in turn, each with a thumbnail: storage rows for both files, photo metadata for
-- the original. Each group has five slots: its owner, the user or a companion, two more
-- companions and a free slot with a pending e-mail invitation.
--
-- A stranger owns `strangers` further groups of the same density, which the user must never
-- see. Storage rows have no files behind them: they can be signed, not downloaded.

\set ON_ERROR_STOP on
\if :{?groups}
\else
\set groups 100
\endif
\if :{?requests}
\else
\set requests 2000
\endif
\if :{?photos}
\else
\set photos 20000
\endif
\if :{?strangers}
\else
\set strangers 10
\endif

begin;

create temp table gen_setting on commit drop as
select :'owner'::uuid as owner,
       :groups::int as groups,
       :requests::int as requests,
       :strangers::int as strangers,
       (:photos::int / :requests::int) as per_request,
       (:requests::int + :strangers::int * (:requests::int / :groups::int)) as all_requests;

-- 0 is the user, 1..4 companions, 5 the stranger.
create temp table gen_user on commit drop as
select n, case when n = 0 then (select owner from gen_setting) else gen_random_uuid() end as id
from generate_series(0, 5) as n;

insert into auth.users (id, is_anonymous, raw_user_meta_data)
select id, true, jsonb_build_object('name', 'Generert ' || n) from gen_user where n > 0;

create temp table gen_group on commit drop as
select n,
       gen_random_uuid() as id,
       n < s.groups as mine,
       case when n >= s.groups then (select id from gen_user where gen_user.n = 5)
            when n % 2 = 0 then s.owner
            else (select id from gen_user where gen_user.n = 1) end as owner_id
from gen_setting s, generate_series(0, s.groups + s.strangers - 1) as n;

insert into public.groups (id, name, owner_user_id)
select id, 'Gruppe ' || (n + 1), owner_id from gen_group;

create temp table gen_member on commit drop as
select g.n as g, slot, gen_random_uuid() as id,
       case slot
           when 0 then g.owner_id
           when 1 then case when not g.mine then (select id from gen_user where n = 4)
                            when g.owner_id = s.owner then (select id from gen_user where n = 1)
                            else s.owner end
           when 2 then (select id from gen_user where n = 2)
           when 3 then (select id from gen_user where n = 3)
       end as user_id
from gen_setting s, gen_group g, generate_series(0, 4) as slot;

insert into public.members (id, group_id, name, claimed_by_user_id, invite_email)
select m.id, g.id, (array['Ann', 'Bo', 'Cecilie', 'Dag', 'Eva'])[m.slot + 1], m.user_id,
       case when m.slot = 4 then 'gjest' || g.n || '@example.com' end
from gen_member m join gen_group g on g.n = m.g;

insert into public.group_invitations (group_id, member_id, email, invited_by_user_id)
select g.id, m.id, 'gjest' || g.n || '@example.com', g.owner_id
from gen_member m join gen_group g on g.n = m.g
where m.slot = 4;

-- The user's requests come first, then the stranger's at the same number per group.
create temp table gen_request on commit drop as
select r as n, gen_random_uuid() as id,
       case when r < s.requests then r % s.groups else s.groups + (r - s.requests) % s.strangers end as g
from gen_setting s, generate_series(0, s.all_requests - 1) as r;

insert into public.requests (id, group_id, title, created_by_member_id, time_start, time_end)
select r.id, g.id, 'Forespørsel ' || (r.n + 1), m.id,
       case when r.n % 4 = 0 then timestamp '2026-06-01 12:00' end,
       case when r.n % 4 = 0 then timestamp '2026-06-03 18:00' end
from gen_request r
join gen_group g on g.n = r.g
join gen_member m on m.g = r.g and m.slot = 0;

-- Photo i of a request is answered by slot 1 + i % 2, at position i / 2 of that answer.
create temp table gen_photo on commit drop as
select r.id as request_id, g.id as group_id, m.id as member_id, m.user_id, i, i / 2 as position,
       g.id || '/' || r.id || '/' || m.id || '/' || (1765000000000 + i) || '-' || (i / 2) as stem
from gen_setting s
cross join gen_request r
join gen_group g on g.n = r.g
cross join generate_series(0, s.per_request - 1) as i
join gen_member m on m.g = r.g and m.slot = 1 + i % 2;

insert into public.responses (request_id, member_id, type, asset_ids, storage_paths, thumb_paths, photo_count)
select request_id, member_id, 'photos',
       array_agg('asset-' || i order by position),
       array_agg(stem || '.jpg' order by position),
       array_agg(stem || '-thumb.jpg' order by position),
       count(*)
from gen_photo
group by request_id, member_id;

insert into storage.objects (bucket_id, name, owner, owner_id, metadata)
select 'photos', stem || suffix, user_id, user_id::text,
       jsonb_build_object('mimetype', 'image/jpeg', 'size', size, 'contentLength', size,
                          'eTag', '"' || md5(stem || suffix) || '"', 'cacheControl', 'no-cache',
                          'httpStatusCode', 200)
from gen_photo,
     (values ('.jpg', 2400000), ('-thumb.jpg', 60000)) as file(suffix, size);

insert into public.photo_meta (storage_path, group_id, request_id, member_id, taken_at, lat, lng, place)
select stem || '.jpg', group_id, request_id, member_id,
       timestamptz '2026-06-01 12:00+02' + i * interval '7 minutes',
       59.9 + (i % 50) * 0.001, 10.7 + (i % 50) * 0.001, 'Oslo'
from gen_photo;

commit;

-- Fresh statistics, as autovacuum would gather them shortly after a bulk write.
analyze public.groups, public.members, public.requests, public.responses, public.group_invitations,
    public.photo_meta, storage.objects;
