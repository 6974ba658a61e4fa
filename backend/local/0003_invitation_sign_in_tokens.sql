-- Invitation e-mails carry a sign-in token of their own kind, so that inviting someone never
-- replaces a sign-in code they asked for themselves (one token per user and kind).
alter table auth.one_time_tokens drop constraint if exists one_time_tokens_token_type_check;
alter table auth.one_time_tokens add constraint one_time_tokens_token_type_check
    check (token_type in ('confirmation_token', 'recovery_token', 'email_change_token_new', 'invitation_token'));
