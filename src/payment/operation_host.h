#pragma once
// TOperationHost: what the payment operation needs from the service around
// it: the TEF port, the service log, the operation in progress, the
// router, for requests read during the operation, the payment an
// approval goes to, the journal, the installation's token key and the sales
// API's registration settings. The
// data module (TDmSitef) implements it and outlives every operation, payment
// and journal entry built on it. Called on the operation's thread (the
// connection that holds the operation slot).
#include <functional>
#include <string>

#include "journal/journal.h"
#include "payment/tef_port.h"
#include "sales_api/rest.h"
#include "token/token_key.h"
#include "transport/client_channel.h"
#include "wire/json_message.h"

namespace lumora {

class TPayment;
class TTefOperation;

class TOperationHost {
 public:
  // The TEF operation in progress (tef_operation.h).
  virtual TTefOperation& Operation() = 0;
  virtual TTefPort& Port() = 0;
  // Appends a line to the service log.
  virtual void GravaLog(const std::string& text) const = 0;
  // A request of another route read on the operation's connection while
  // the operation runs: answered (on channel) as it would be from another
  // connection, never waiting for the operation slot.
  virtual void RouteWhileOperationRuns(const std::string& text, TClientChannel* channel) = 0;
  // Runs f on the running payment, or on a payment of its own for the last
  // sale when the library approves outside a "/transaction".
  virtual void ToPayment(const std::function<void(TPayment&)>& f) = 0;
  virtual TOperationJournal& Journal() = 0;
  virtual TTokenKey InstallationKey() = 0;
  // Empty when the sales API base URL may receive registrations, else why not.
  virtual std::string RegistrationUrlProblem(const std::string& url) = 0;
  // The certificate check of a registration, read from the settings each time.
  virtual TRestSecurity RegistrationSecurity() = 0;
  // registration_token_claims: the registration token carries claims.
  virtual bool RegistrationTokenClaims() = 0;

 protected:
  ~TOperationHost() = default;
};

}  // namespace lumora
