// Sessions: "/session/start" (token, TEF set-up, sale context, new session),
// the router's session check and "/session/finish". Everything runs on the
// thread of the connection that sent the request; the session list and the
// sale context are shared by all connections and guarded.
#include <cassert>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>

#include "dispatch/client_text.h"
#include "dispatch/dm_sitef.h"
#include "dispatch/error_texts.h"
#include "wire/json_writer.h"
#include "dispatch/security_settings.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/numbers.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "token/hmac_sha2.h"
#include "token/jwt.h"

namespace lumora {

std::string TDmSitef::AnsiFieldValue(const TJson& json, const std::string& name) {
  return AnsiToUtf8(Utf8ToAnsi(GetFieldValue(json, name)));
}

TDmSitef::TSessionClaims TDmSitef::ReadSessionClaims(const TJson& claims) {
  TSessionClaims c;
  c.secctional_code = AnsiFieldValue(claims, "secctional_code");
  c.tls = claims.contains("connection_type") && GetFieldValue(claims, "connection_type") == "TLS";
  if (c.tls) {
    c.store_cnpj = OnlyDigits(AnsiFieldValue(claims, "store_cnpj"));
    c.tef_cnpj = OnlyDigits(AnsiFieldValue(claims, "tef_cnpj"));
    c.registration_token = AnsiFieldValue(claims, "registration_token");
  }
  c.ip_address = GetFieldValue(claims, "ip_address");
  c.store_code = GetFieldValue(claims, "store_code");
  c.additional_parameters = GetFieldValue(claims, "additional_parameters");
  c.operator_name = GetFieldValue(claims, "operator");
  c.sale.fVenda_Id = StrToInt(AnsiFieldValue(claims, "sale_id"));
  c.sale.fEmpresa_Id = StrToInt(AnsiFieldValue(claims, "company_id"));
  if (c.sale.fVenda_Id <= 0) throw std::runtime_error(kErrNoSaleId);
  c.sale.fCallbackURL = AnsiFieldValue(claims, "callback_url");
  const std::string url = Trim(c.sale.fCallbackURL);
  if (url.empty()) throw std::runtime_error(kErrNoCallbackUrl);
  // A payment whose registration could only go in clear or elsewhere than
  // HTTP(S) must not begin.
  if (std::string problem = CallbackUrlProblem(url); !problem.empty()) throw std::runtime_error(problem);
  return c;
}

// Which token a session was started with: a digest of its signed part, so
// that the same token with its signature written another way is the same.
static std::string TokenId(const std::string& token) {
  return HmacSha2(TJwsAlgorithm::HS256, "session-token-id", token.substr(0, token.rfind('.')));
}

void TDmSitef::CreateSession(const TClientRequest& pRequest) {
  const TJson& pConfig = pRequest.json;
  TClientChannel* const pIdContext = pRequest.channel;
  // The request and its token.
  std::optional<TJson> claims;
  std::string token_id;
  try {
    if (GetFieldValue(pConfig, "type") != "session") {
      SendClientMessage(pIdContext, FormatErrorMessage(kErrSessionType));
      return;
    }
    const std::string token = GetFieldValue(pConfig, "token");
    // Bounded before the verification parses any of it.
    if (const std::string invalid = CheckTokenBounds(token); !invalid.empty()) {
      GravaLog(SessionlessLogLine("Início de sessão recusado: " + invalid));
      SendClientMessage(pIdContext, FormatErrorMessage(invalid));
      return;
    }
    const TTokenKey key = InstallationKey();
    if (!key.usable) {
      GravaLog(SessionlessLogLine(std::string("Erro ao iniciar sessão: ") + kErrNoTokenKey + " " + key.problem));
      SendClientMessage(pIdContext, FormatErrorMessage(kErrNoTokenKey));
      return;
    }
    TTokenCheck check = VerifyJWT(token, key.key);
    bool under_next_key = false;
    if (check.status == TTokenStatus::NotVerified) {
      // During a key change-over the tills' tokens may be under either key.
      if (const TTokenKey next = InstallationNextKey(); next.usable) {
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
        return;
      case TTokenStatus::Undecodable:
        SendClientMessage(pIdContext, FormatErrorMessage(kErrBadSessionData));
        return;
      case TTokenStatus::NotVerified:
        GravaLog(SessionlessLogLine(
            std::string("Início de sessão recusado: a assinatura do token não confere com a chave de token") +
            (InstallationNextKey().usable ? " nem com a próxima chave" : "") + (key.builtin ? " (a chave embutida)" : "") +
            "."));
        SendClientMessage(pIdContext, FormatErrorMessage(kErrUnauthorized));
        return;
      case TTokenStatus::Verified:
        if (const std::string why = TimeClaimsProblem(check.claims, UnixNow()); !why.empty()) {
          GravaLog(SessionlessLogLine("Início de sessão recusado: " + why));
          SendClientMessage(pIdContext, FormatErrorMessage(kErrUnauthorized));
          return;
        }
        if (under_next_key) GravaLog("Token verificado com a próxima chave de token (token_key_file_next).");
        claims = ParseJsonObject(check.claims);
        break;
    }
    if (!claims) {
      SendClientMessage(pIdContext, FormatErrorMessage(kErrBadSessionData));
      return;
    }
    // Claims end up in the library's files and in log lines.
    if (const std::string invalid = CheckTokenClaims(*claims); !invalid.empty()) {
      SendClientMessage(pIdContext, FormatErrorMessage(invalid));
      return;
    }
    token_id = TokenId(token);
  } catch (const std::exception& e) {
    SendClientMessage(pIdContext, FormatErrorMessage(e.what()));
    return;
  }

  // From here on every failure is logged.
  TSessionClaims session_claims;
  try {
    // Every claim is read and checked before anything is set up: a refused
    // start leaves the library, its files and the other sessions as they were.
    session_claims = ReadSessionClaims(*claims);
  } catch (const std::exception& e) {
    GravaLog(std::string("Erro ao iniciar sessão: ") + e.what());
    SendClientMessage(pIdContext, FormatErrorMessage(e.what()));
    return;
  }
  if (!RoomForNewSession(token_id, pIdContext)) return;

  try {
    // The driver's store code and terminal number are read while the slot is
    // held: another connection's session start may be writing them otherwise.
    std::string store_code, terminal_number;
    WithTefOperation(pIdContext, [&] {
      SettleInterruptedOperations();
      SetupTefFromClaims(session_claims);
      store_code = Port().StoreCode();
      terminal_number = Port().TerminalNumber();
    });

    std::string uuid = GenerateUUID();
    // An empty identifier would open a session for any request that names
    // an empty "session_uuid".
    if (uuid.empty()) throw std::runtime_error(kErrNoSessionId);
    TDateTime expiration = Clock::Get().Now() + kSessionLifetimeSeconds / 86400.0;
    const auto per_token = static_cast<size_t>(ReadSettingInt(FHost.iniConfig(), "max_sessions_per_token"));
    std::shared_ptr<TSession> session = FSessionList.AddItem(uuid, expiration, pIdContext,
                                                             std::move(session_claims.sale), token_id, per_token);
    NameSession(session, pIdContext);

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
    GravaLog(std::string("Erro ao iniciar sessão: ") + e.what());
    SendClientMessage(pIdContext, FormatErrorMessage(e.what()));
  }
}

bool TDmSitef::RoomForNewSession(const std::string& token_id, TClientChannel* pIdContext) {
  FSessionList.PurgeExpired(Clock::Get().Now());
  FSessionList.SetConnectionCap(
      static_cast<size_t>(ReadSettingInt(FHost.iniConfig(), "max_connections_per_session")));
  const int64_t cap = ReadSettingInt(FHost.iniConfig(), "max_sessions");
  if (FSessionList.Count() < static_cast<size_t>(cap)) return true;
  const int64_t per_token = ReadSettingInt(FHost.iniConfig(), "max_sessions_per_token");
  if (FSessionList.CountForToken(token_id) >= static_cast<size_t>(per_token)) return true;
  const std::string text = "Limite de sessões atingido (max_sessions = " + std::to_string(cap) + ").";
  GravaLog(SessionlessLogLine("Início de sessão recusado: " + text));
  SendClientMessage(pIdContext, FormatErrorMessage(text));
  return false;
}

std::shared_ptr<TSession> TDmSitef::ValidateSession(const TJson& pContent, TClientChannel* pIdContext) {
  std::string uuid;
  try {
    uuid = GetFieldValue(pContent, "session_uuid");
  } catch (const std::exception& e) {
    SendClientMessage(pIdContext, FormatErrorMessage(e.what()));
    return nullptr;
  }
  std::shared_ptr<TSession> session = FSessionList.GetSession(uuid);
  if (!session) {
    SendClientMessage(pIdContext, FormatErrorMessage(kErrInvalidSession));
    return nullptr;
  }
  if (Clock::Get().Now() >= session->FExpirationDateTime) {
    SendClientMessage(pIdContext, FormatErrorMessage(kErrExpiredSession));
    FSessionList.DeleteItem(uuid);
    return nullptr;
  }
  // The connection that shows a live session is the front end's: it keeps
  // its place while connections without one are closed to make room.
  NameSession(session, pIdContext);
  return session;
}

void TDmSitef::NameSession(const std::shared_ptr<TSession>& pSession, TClientChannel* pIdContext) {
  if (!pIdContext) return;
  // A session that left the list meanwhile gives no lease.
  if (FSessionList.NameConnection(pSession, pIdContext, SlotOwner())) pIdContext->SetSessionLease(pSession->FLive);
}

size_t TDmSitef::PurgeExpiredSessions() { return FSessionList.PurgeExpired(Clock::Get().Now()); }

void TDmSitef::FinishSession(const TClientRequest& pRequest) {
  TClientChannel* const pIdContext = pRequest.channel;
  TSession* const pSession = pRequest.Session();
  try {
    SendClientMessage(pIdContext, TJsonWriter()
                          .Add("type", "session")
                          .Add("status", "finished")
                          .Add("message", "Sessão finalizada com sucesso.")
                          .ToString());
    if (pSession) FSessionList.DeleteItem(pSession->FSession_UUID);
  } catch (const std::exception& e) {
    // fProcessando is left alone: the operation it marks, if any, belongs to
    // another connection (this connection's own would be holding its thread),
    // and clearing it would let a second operation start beside that one.
    SendClientMessage(pIdContext, FormatErrorMessage(std::string(Prefix(kErrFinish)) + e.what()));
  }
}

}  // namespace lumora
