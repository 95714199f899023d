// Sessions: "/session/start" (token, TEF set-up, sale context, new session),
// the router's session check and "/session/finish". Everything runs on the
// thread of the connection that sent the request; the session list is shared
// by all connections and guards itself.
#include <cassert>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>

#include "dispatch/client_text.h"
#include "dispatch/error_texts.h"
#include "dispatch/routes.h"
#include "dispatch/tef_setup.h"
#include "wire/json_writer.h"
#include "dispatch/security_settings.h"
#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/ini_file.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "token/hmac_sha2.h"
#include "token/jwt.h"

namespace lumora {

namespace {

// Which token a session was started with: a digest of its signed part, so
// that the same token with its signature written another way is the same.
std::string TokenId(const std::string& token) {
  return HmacSha2(TJwsAlgorithm::HS256, "session-token-id", token.substr(0, token.rfind('.')));
}

// Purges the expired sessions; at the max_sessions cap answers the client
// with an error naming it, logs, and returns false. A token that already has
// max_sessions_per_token sessions always has room: its new session replaces
// its oldest.
bool RoomForNewSession(const TRouteContext& ctx, const std::string& token_id, TClientChannel* pIdContext) {
  TIniFile& ini = ctx.host.iniConfig();
  ctx.sessions.PurgeExpired(Clock::Get().Now());
  ctx.sessions.SetConnectionCap(static_cast<size_t>(ReadSettingInt(ini, "max_connections_per_session")));
  const int64_t cap = ReadSettingInt(ini, "max_sessions");
  if (ctx.sessions.Count() < static_cast<size_t>(cap)) return true;
  const int64_t per_token = ReadSettingInt(ini, "max_sessions_per_token");
  if (ctx.sessions.CountForToken(token_id) >= static_cast<size_t>(per_token)) return true;
  const std::string text = "Limite de sessões atingido (max_sessions = " + std::to_string(cap) + ").";
  ctx.Log(SessionlessLogLine("Início de sessão recusado: " + text));
  SendClientMessage(pIdContext, FormatErrorMessage(text));
  return false;
}

// pIdContext has started or named pSession: it counts among the session's
// connections (at max_connections_per_session the session's oldest one that
// does not run the TEF operation is closed for it) and holds its lease.
void NameSession(const TRouteContext& ctx, const std::shared_ptr<TSession>& pSession, TClientChannel* pIdContext) {
  if (!pIdContext) return;
  // A session that left the list meanwhile gives no lease.
  if (ctx.sessions.NameConnection(pSession, pIdContext, ctx.slot.Owner()))
    pIdContext->SetSessionLease(pSession->FLive);
}

}  // namespace

std::string GenerateUUID() {
  std::optional<Guid> guid = NewGuid();
  return guid ? GuidToString(*guid) : std::string();
}

std::string DateTimeToUTCISO(TDateTime value) {
  int64_t offset = Clock::Get().UtcOffsetSeconds(value);
  TDateTime utc = value - static_cast<double>(offset) / 86400.0;
  return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz'Z'", utc);
}

namespace {

// The request's "type" and its token, checked: the token's claims and the
// digest that counts the token's sessions, or nullopt after answering the
// client (and logging what the log should know).
struct TVerifiedToken {
  TJson claims;
  std::string token_id;
};
std::optional<TVerifiedToken> VerifySessionToken(const TRouteContext& ctx, const TClientRequest& pRequest) {
  const TJson& pConfig = pRequest.json;
  TClientChannel* const pIdContext = pRequest.channel;
  std::optional<TJson> claims;
  try {
    if (GetFieldValue(pConfig, "type") != "session") {
      SendClientMessage(pIdContext, FormatErrorMessage(kErrSessionType));
      return std::nullopt;
    }
    const std::string token = GetFieldValue(pConfig, "token");
    // Bounded before the verification parses any of it.
    if (const std::string invalid = CheckTokenBounds(token); !invalid.empty()) {
      ctx.Log(SessionlessLogLine("Início de sessão recusado: " + invalid));
      SendClientMessage(pIdContext, FormatErrorMessage(invalid));
      return std::nullopt;
    }
    const TTokenKey key = ctx.keys.Current();
    if (!key.usable) {
      ctx.Log(SessionlessLogLine(std::string("Erro ao iniciar sessão: ") + kErrNoTokenKey + " " + key.problem));
      SendClientMessage(pIdContext, FormatErrorMessage(kErrNoTokenKey));
      return std::nullopt;
    }
    TTokenCheck check = VerifyJWT(token, key.key);
    bool under_next_key = false;
    if (check.status == TTokenStatus::NotVerified) {
      // During a key change-over the tills' tokens may be under either key.
      if (const TTokenKey next = ctx.keys.Next(); next.usable) {
        if (TTokenCheck other = VerifyJWT(token, next.key); other.status == TTokenStatus::Verified) {
          check = std::move(other);
          under_next_key = true;
        }
      }
    }
    // The client learns only that it was refused; the log says which check
    // failed, so that a clock out of step is told from a key mismatch. The
    // token itself is never logged.
    switch (check.status) {
      case TTokenStatus::Malformed:
        SendClientMessage(pIdContext, FormatErrorMessage(check.message));
        return std::nullopt;
      case TTokenStatus::Undecodable:
        SendClientMessage(pIdContext, FormatErrorMessage(kErrBadSessionData));
        return std::nullopt;
      case TTokenStatus::NotVerified:
        ctx.Log(SessionlessLogLine(
            std::string("Início de sessão recusado: a assinatura do token não confere com a chave de token") +
            (ctx.keys.Next().usable ? " nem com a próxima chave" : "") + (key.builtin ? " (a chave embutida)" : "") +
            "."));
        SendClientMessage(pIdContext, FormatErrorMessage(kErrUnauthorized));
        return std::nullopt;
      case TTokenStatus::Verified:
        if (const std::string why = TimeClaimsProblem(check.claims, UnixNow()); !why.empty()) {
          ctx.Log(SessionlessLogLine("Início de sessão recusado: " + why));
          SendClientMessage(pIdContext, FormatErrorMessage(kErrUnauthorized));
          return std::nullopt;
        }
        if (under_next_key) ctx.Log("Token verificado com a próxima chave de token (token_key_file_next).");
        claims = ParseJsonObject(check.claims);
        break;
    }
    if (!claims) {
      SendClientMessage(pIdContext, FormatErrorMessage(kErrBadSessionData));
      return std::nullopt;
    }
    // Claims end up in the library's files and in log lines.
    if (const std::string invalid = CheckTokenClaims(*claims); !invalid.empty()) {
      SendClientMessage(pIdContext, FormatErrorMessage(invalid));
      return std::nullopt;
    }
    return TVerifiedToken{std::move(*claims), TokenId(token)};
  } catch (const std::exception& e) {
    SendClientMessage(pIdContext, FormatErrorMessage(e.what()));
    return std::nullopt;
  }
}

}  // namespace

void CreateSession(const TRouteContext& ctx, const TClientRequest& pRequest) {
  TClientChannel* const pIdContext = pRequest.channel;
  std::optional<TVerifiedToken> token = VerifySessionToken(ctx, pRequest);
  if (!token) return;
  const std::string& token_id = token->token_id;

  // From here on every failure is logged.
  TSessionClaims session_claims;
  try {
    // Every claim is read and checked before anything is set up: a refused
    // start leaves the library, its files and the other sessions as they were.
    session_claims = ReadSessionClaims(token->claims);
  } catch (const std::exception& e) {
    ctx.Log(std::string("Erro ao iniciar sessão: ") + e.what());
    SendClientMessage(pIdContext, FormatErrorMessage(e.what()));
    return;
  }
  if (!RoomForNewSession(ctx, token_id, pIdContext)) return;

  try {
    // The driver's store code and terminal number are read while the slot is
    // held: another connection's session start may be writing them otherwise.
    std::string store_code, terminal_number;
    ctx.slot.WithTefOperation(pIdContext, [&] {
      SettleInterruptedOperations(ctx);
      SetupTefFromClaims(ctx, session_claims);
      store_code = ctx.port.StoreCode();
      terminal_number = ctx.port.TerminalNumber();
    });

    std::string uuid = GenerateUUID();
    // An empty identifier would open a session for any request that names
    // an empty "session_uuid".
    if (uuid.empty()) throw std::runtime_error(kErrNoSessionId);
    TDateTime expiration = Clock::Get().Now() + kSessionLifetimeSeconds / 86400.0;
    const auto per_token = static_cast<size_t>(ReadSettingInt(ctx.host.iniConfig(), "max_sessions_per_token"));
    std::shared_ptr<TSession> session = ctx.sessions.AddItem(
        uuid, expiration, pIdContext, std::move(session_claims.sale), token_id, per_token, session_claims.tls);
    NameSession(ctx, session, pIdContext);

    SendClientMessage(pIdContext, TJsonWriter()
                          .Add("type", "session")
                          .Add("status", "created")
                          .Add("message", "Sessão criada com sucesso.")
                          .Add("expiration", DateTimeToUTCISO(expiration))
                          .Add("session_uuid", uuid)
                          .Add("store_code", store_code)
                          .Add("terminal_number", terminal_number)
                          .ToString());
  } catch (const std::exception& e) {
    ctx.Log(std::string("Erro ao iniciar sessão: ") + e.what());
    SendClientMessage(pIdContext, FormatErrorMessage(e.what()));
  }
}

std::shared_ptr<TSession> ValidateSession(const TRouteContext& ctx, const TJson& pContent, TClientChannel* pIdContext) {
  std::string uuid;
  try {
    uuid = GetFieldValue(pContent, "session_uuid");
  } catch (const std::exception& e) {
    SendClientMessage(pIdContext, FormatErrorMessage(e.what()));
    return nullptr;
  }
  std::shared_ptr<TSession> session = ctx.sessions.GetSession(uuid);
  if (!session) {
    SendClientMessage(pIdContext, FormatErrorMessage(kErrInvalidSession));
    return nullptr;
  }
  if (Clock::Get().Now() >= session->FExpirationDateTime) {
    SendClientMessage(pIdContext, FormatErrorMessage(kErrExpiredSession));
    ctx.sessions.DeleteItem(uuid);
    return nullptr;
  }
  // The connection that shows a live session is the front end's: it keeps
  // its place while connections without one are closed to make room.
  NameSession(ctx, session, pIdContext);
  return session;
}

void FinishSession(const TRouteContext& ctx, const TClientRequest& pRequest) {
  TClientChannel* const pIdContext = pRequest.channel;
  TSession* const pSession = pRequest.Session();
  try {
    SendClientMessage(pIdContext, TJsonWriter()
                          .Add("type", "session")
                          .Add("status", "finished")
                          .Add("message", "Sessão finalizada com sucesso.")
                          .ToString());
    if (pSession) ctx.sessions.DeleteItem(pSession->FSession_UUID);
  } catch (const std::exception& e) {
    // fProcessando is left alone: the operation it marks, if any, belongs to
    // another connection (this connection's own would be holding its thread),
    // and clearing it would let a second operation start beside that one.
    SendClientMessage(pIdContext, FormatErrorMessage(std::string(Prefix(kErrFinish)) + e.what()));
  }
}

}  // namespace lumora
