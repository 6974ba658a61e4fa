-- Pictally's tables, keys and constraints. Runs unchanged on a hosted project and on the
-- local server (which first applies backend/local/ to provide the auth and storage schemas).

create table public.groups (
    id uuid primary key default gen_random_uuid(),
    name text not null check (length(btrim(name)) between 1 and 200),
    owner_user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
    -- Long random code in join links; always made by the database (see the trigger below).
    invite_code text not null unique,
    icon_path text,
    created_at timestamptz not null default now()
);
create index groups_owner_idx on public.groups (owner_user_id);

create table public.members (
    id uuid primary key default gen_random_uuid(),
    group_id uuid not null references public.groups (id) on delete cascade,
    name text not null check (length(btrim(name)) between 1 and 200),
    claimed_by_user_id uuid references auth.users (id) on delete set null,
    invite_email text check (invite_email is null or length(invite_email) <= 320),
    created_at timestamptz not null default now(),
    -- A user holds at most one slot per group (free slots have no user and do not collide).
    unique (group_id, claimed_by_user_id)
);
create index members_claimed_by_idx on public.members (claimed_by_user_id);
create index members_invite_email_idx on public.members (lower(btrim(invite_email))) where claimed_by_user_id is null;

create table public.requests (
    id uuid primary key default gen_random_uuid(),
    group_id uuid not null references public.groups (id) on delete cascade,
    title text not null check (length(title) <= 500),
    created_by_member_id uuid not null references public.members (id) on delete cascade,
    created_at timestamptz not null default now(),
    -- Wall-clock times of the member who asked, without a zone, as the app sends them.
    time_start timestamp,
    time_end timestamp,
    location_name text,
    location_lat double precision check (location_lat between -90 and 90),
    location_lng double precision check (location_lng between -180 and 180),
    location_radius_km double precision check (location_radius_km > 0),
    target_member_ids uuid[],
    closed boolean not null default false,
    is_share boolean not null default false,
    constraint requests_location_all_or_none check (
        (location_name is null and location_lat is null and location_lng is null and location_radius_km is null)
        or (location_name is not null and location_lat is not null and location_lng is not null
            and location_radius_km is not null)),
    constraint requests_time_order check (time_start is null or time_end is null or time_start <= time_end)
);
create index requests_group_idx on public.requests (group_id);

create table public.responses (
    request_id uuid not null references public.requests (id) on delete cascade,
    member_id uuid not null references public.members (id) on delete cascade,
    type text not null check (type in ('photos', 'noPhotos')),
    asset_ids text[] not null default '{}',
    storage_paths text[] not null default '{}',
    thumb_paths text[] not null default '{}',
    photo_count integer not null default 0 check (photo_count >= 0),
    responded_at timestamp not null default (now() at time zone 'utc'),
    primary key (request_id, member_id)
);
create index responses_member_idx on public.responses (member_id);

create table public.group_invitations (
    id uuid primary key default gen_random_uuid(),
    group_id uuid not null references public.groups (id) on delete cascade,
    member_id uuid not null references public.members (id) on delete cascade,
    email text not null,
    status text not null default 'pending' check (status in ('pending', 'opened', 'claimed', 'revoked')),
    invited_by_user_id uuid references auth.users (id) on delete set null,
    sent_at timestamptz default now(),
    created_at timestamptz not null default now()
);
create index group_invitations_member_idx on public.group_invitations (member_id);
create index group_invitations_group_idx on public.group_invitations (group_id);

-- The invitation token, hashed, kept apart so that no API role can ever select it.
create table public.group_invitation_tokens (
    invitation_id uuid primary key references public.group_invitations (id) on delete cascade,
    token_hash text not null unique
);

create table public.photo_meta (
    storage_path text primary key,
    group_id uuid not null references public.groups (id) on delete cascade,
    request_id uuid references public.requests (id) on delete cascade,
    member_id uuid references public.members (id) on delete cascade,
    taken_at timestamptz,
    lat double precision,
    lng double precision,
    place text,
    created_at timestamptz not null default now()
);
create index photo_meta_group_idx on public.photo_meta (group_id);

-- Work for the edge functions: messages waiting to be pushed or mailed.
create table public.notification_outbox (
    id bigserial primary key,
    kind text not null,
    group_id uuid references public.groups (id) on delete cascade,
    request_id uuid references public.requests (id) on delete cascade,
    recipient_user_id uuid references auth.users (id) on delete cascade,
    payload jsonb not null default '{}'::jsonb,
    created_at timestamptz not null default now(),
    sent_at timestamptz
);

create table public.push_devices (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
    token text not null,
    platform text not null,
    created_at timestamptz not null default now(),
    unique (user_id, token)
);

create table public.reminder_log (
    id bigserial primary key,
    request_id uuid not null references public.requests (id) on delete cascade,
    sent_by_member_id uuid references public.members (id) on delete set null,
    sent_at timestamptz not null default now()
);
create index reminder_log_request_idx on public.reminder_log (request_id, sent_at);

-- Values the database owns ----------------------------------------------------------------------

create schema if not exists private;
grant usage on schema private to anon, authenticated, service_role;

create or replace function private.new_secret_code() returns text
language sql volatile
set search_path = ''
as $$
    -- 244 random bits as 64 hex digits, from two version-4 uuids.
    select replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', '')
$$;

create or replace function private.groups_guard() returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if tg_op = 'INSERT' then
        new.invite_code := private.new_secret_code();
        new.created_at := now();
    else
        new.invite_code := old.invite_code;
        new.owner_user_id := old.owner_user_id;
        new.created_at := old.created_at;
    end if;
    return new;
end
$$;

create trigger groups_guard before insert or update on public.groups
    for each row execute function private.groups_guard();

create or replace function private.requests_guard() returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if tg_op = 'INSERT' then
        new.created_at := now();
    else
        new.created_at := old.created_at;
        new.group_id := old.group_id;
        new.created_by_member_id := old.created_by_member_id;
    end if;
    return new;
end
$$;

create trigger requests_guard before insert or update on public.requests
    for each row execute function private.requests_guard();

-- An answer to a closed request may still lose files (a member deletes an item) but may
-- not gain any; who may write it at all is decided by the row-level security policies.
create or replace function private.responses_guard() returns trigger
language plpgsql
set search_path = ''
as $$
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

create trigger responses_guard before update on public.responses
    for each row execute function private.responses_guard();

insert into storage.buckets (id, name, public)
values ('photos', 'photos', false)
on conflict (id) do update set public = false;
