-- Populated places (GeoNames, places of 1,000 or more inhabitants, CC BY 4.0) for place
-- search and for naming where a photo was taken, without a third-party service.
-- backend/places/load-places.sh fills the table; until then search finds nothing and photos
-- keep their bare coordinates.

create schema if not exists extensions;
create extension if not exists unaccent with schema extensions;

create schema geo;

-- The form names are compared in: lower case without accents, so "alesund" finds Ålesund.
create function geo.search_key(p_text text)
returns text
language sql immutable parallel safe
set search_path = ''
as $$
    select lower(extensions.unaccent('extensions.unaccent'::regdictionary, btrim(coalesce(p_text, ''))))
$$;

create table geo.places (
    id bigint primary key,
    name text not null,
    country text not null,
    -- The first-level administrative division's code within the country.
    region text not null default '',
    population integer not null default 0,
    lat double precision not null,
    lng double precision not null,
    search_key text generated always as (geo.search_key(name)) stored
);
create index places_search_key_idx on geo.places using spgist (search_key);
create index places_position_idx on geo.places using gist (point(lng, lat));

-- Great-circle distance in kilometres.
create function geo.distance_km(lat1 double precision, lng1 double precision,
                                lat2 double precision, lng2 double precision)
returns double precision
language sql immutable parallel safe
set search_path = ''
as $$
    select 2 * 6371.0088 * asin(least(1, sqrt(
        power(sin(radians(lat2 - lat1) / 2), 2)
        + cos(radians(lat1)) * cos(radians(lat2)) * power(sin(radians(lng2 - lng1) / 2), 2))))
$$;

-- The best place for a typed name: an exact match before a name that starts with it, the
-- larger place first. Answers in the shape of the public search service the app speaks
-- (coordinates as text, a display name whose first part is the place's name).
create function geo.search_place(p_query text)
returns table (lat text, lon text, display_name text)
language sql stable
set search_path = ''
as $$
    with q as (select geo.search_key(p_query) as key)
    select p.lat::text, p.lng::text, p.name || ', ' || p.country
    from geo.places p, q
    where q.key <> '' and p.search_key ^@ q.key
    order by p.search_key = q.key desc, p.population desc, p.id
    limit 1
$$;

-- The name of the place nearest to a position within `p_max_km`, or null. A name that
-- several places of the country share gets the country and region codes ("Nes, NO-12").
create function geo.nearest_place_name(p_lat double precision, p_lng double precision,
                                       p_max_km double precision default 15)
returns text
language sql stable
set search_path = ''
as $$
    with candidates as (
        -- The index orders by distance in degrees; the true nearest is among the first few.
        select p.id, p.name, p.country, p.region, geo.distance_km(p_lat, p_lng, p.lat, p.lng) as km
        from geo.places p
        where p_lat between -90 and 90 and p_lng between -180 and 180
        order by point(p.lng, p.lat) <-> point(p_lng, p_lat)
        limit 20
    ), nearest as (
        select * from candidates where km <= p_max_km order by km limit 1
    )
    select case
        when exists (select 1 from geo.places o
                     where o.name = n.name and o.country = n.country and o.id <> n.id)
            then n.name || ', ' || n.country || '-' || n.region
        else n.name
    end
    from nearest n
$$;

-- A photo's place follows its position, whoever records the position.
create function geo.fill_photo_place()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
    if new.lat is null or new.lng is null then
        new.place := null;
    elsif tg_op = 'INSERT' or new.lat is distinct from old.lat or new.lng is distinct from old.lng
          or new.place is null then
        new.place := geo.nearest_place_name(new.lat, new.lng);
    end if;
    return new;
end
$$;

create trigger photo_meta_place
    before insert or update of lat, lng on public.photo_meta
    for each row execute function geo.fill_photo_place();

grant usage on schema geo to anon, authenticated, service_role;
grant select on geo.places to anon, authenticated, service_role;
grant execute on all functions in schema geo to anon, authenticated, service_role;
