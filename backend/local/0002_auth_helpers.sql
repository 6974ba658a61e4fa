-- Helpers of the local auth service.

-- The user object as the auth API returns it (optional fields left out when empty).
create or replace function auth.user_json(uid uuid) returns jsonb
language sql stable
set search_path = ''
as $$
    select jsonb_build_object(
               'id', u.id::text,
               'aud', u.aud,
               'role', u.role,
               'email', coalesce(u.email, ''),
               'phone', '',
               'app_metadata', u.raw_app_meta_data,
               'user_metadata', u.raw_user_meta_data,
               'identities', case
                   when u.email is not null and u.email_confirmed_at is not null then jsonb_build_array(jsonb_build_object(
                       'identity_id', u.id::text,
                       'id', u.id::text,
                       'user_id', u.id::text,
                       'identity_data', jsonb_build_object('sub', u.id::text, 'email', u.email, 'email_verified', true,
                                                           'phone_verified', false),
                       'provider', 'email',
                       'last_sign_in_at', u.last_sign_in_at,
                       'created_at', u.email_confirmed_at,
                       'updated_at', u.updated_at,
                       'email', u.email))
                   else '[]'::jsonb end,
               'created_at', u.created_at,
               'updated_at', u.updated_at,
               'is_anonymous', u.is_anonymous)
           || jsonb_strip_nulls(jsonb_build_object(
               'email_confirmed_at', u.email_confirmed_at,
               'confirmed_at', u.email_confirmed_at,
               'confirmation_sent_at', u.confirmation_sent_at,
               'new_email', u.new_email,
               'email_change_sent_at', u.email_change_sent_at,
               'last_sign_in_at', u.last_sign_in_at))
    from auth.users u where u.id = uid
$$;
