#pragma once
// The payment-flow end-to-end fixture: the service with the stand-in TEF
// library (short polls, a record of every library call) and the back office,
// one connected front end with a session, and the message builders the
// payment tests compare and answer with. Tests assert the exact sequence of
// messages the front end sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "wire/json_message.h"
#include "wire/json_writer.h"
#include "e2e/e2e_fixture.h"
#include "platform/strings.h"
#include "support/standin_prompts.h"

namespace lumora::test::payment {

// ---- messages of the service (the stand-in's card dialogue: support/standin_prompts.h) ----
// The "reason" member of a result that is not an approval.
inline std::string Reason(const std::string& category, std::optional<int64_t> code, const std::string& text) {
  TJsonWriter reason;
  reason.Add("category", category);
  if (code) reason.Add("code", *code);
  return reason.Add("text", text).ToString();
}
inline std::string Menu(const std::string& title, const std::vector<std::string>& options) {
  return TJsonWriter()
      .Add("type", "menu")
      .Add("title", title)
      .AddStrings("options", options)
      .Add("can_cancel", false)
      .Add("back_menu", false)
      .ToString();
}
inline std::string Collect(const std::string& title, int min, int max, int field) {
  return TJsonWriter()
      .Add("type", "collect")
      .Add("title", title)
      .Add("minimum_size", min)
      .Add("maximum_size", max)
      .Add("field_type", field)
      .Add("field_operation", "string")
      .Add("can_cancel", false)
      .Add("back_menu", false)
      .Add("typed", true)
      .ToString();
}
inline std::string Confirmation(const std::string& text, const std::vector<std::string>& options = {}) {
  return TJsonWriter()
      .Add("type", "confirmation")
      .Add("message", text)
      .AddStrings("options", options)
      .Add("can_cancel", false)
      .ToString();
}
inline std::string CancelQuestion() {
  return TJsonWriter()
      .Add("type", "question")
      .Add("message", "Deseja realmente cancelar esta operação?")
      .AddStrings("options", {"Sim", "Não"})
      .Add("can_cancel", false)
      .ToString();
}
inline std::string FailureResult(const std::string& status, const std::string& reason) {
  return TJsonWriter()
      .Add("type", "result")
      .Add("status", status)
      .Add("message", "Transação TEF não realizada.")
      .AddRaw("reason", reason)
      .ToString();
}
inline std::string ErrorReply(const std::string& text) {
  return TJsonWriter().Add("type", "error").Add("message", text).ToString();
}
inline const char* const kNotDone = "Transação \"TEF\" não efetuada.";

// ---- answers of the front end ----
inline std::string MenuAnswer(const std::string& response) {
  return TJsonWriter().Add("route", "/transaction").Add("type", "menu").Add("response", response).Add("back_menu", false).ToString();
}
inline std::string FieldAnswer(const std::string& response) {
  return TJsonWriter().Add("route", "/transaction").Add("type", "collect").Add("typed", true).Add("response", response).ToString();
}
inline std::string FieldGiveUp() {
  return TJsonWriter().Add("route", "/transaction").Add("type", "collect").Add("typed", false).Add("back_menu", false).ToString();
}
inline std::string ConfirmationAnswer() {
  return TJsonWriter().Add("route", "/transaction").Add("type", "confirmation").ToString();
}
inline std::string QuestionAnswer(const std::string& response) {
  return TJsonWriter().Add("route", "/transaction").Add("type", "question").Add("response", response).ToString();
}

inline size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PaymentTest : public E2ETest {
 protected:
  PaymentTest() {
    sim_settings_ =
        "[Simulator]\nPollDelayMs=5\nCardPolls=2\nPinPolls=1\nHostPolls=2\nPixPolls=2\nSlowPolls=3\n"
        "[Script]\nRecord=record.txt\n";
  }

  void SetUp() override {
    E2ETest::SetUp();
    if (HasFatalFailure()) return;
    StartBackOffice();
    if (HasFatalFailure()) return;
    client_ = Connect();
    uuid_ = StartSession(*client_, claims_);
    ASSERT_FALSE(uuid_.empty());
  }

  // A "/transaction" request of this session.
  std::string Request(const std::string& type, const std::string& operation, const std::string& extra = "") {
    std::string r = TJsonWriter()
                        .Add("route", "/transaction")
                        .Add("session_uuid", uuid_)
                        .Add("type", type)
                        .Add("operation", operation)
                        .ToString();
    if (!extra.empty()) r = r.substr(0, r.size() - 1) + "," + extra + "}";
    return r;
  }
  std::string Payment(const std::string& operation, const std::string& value, const std::string& more = "") {
    return Request("transaction", operation,
                   R"("payer_name":"Maria Souza","transaction_value":")" + value + "\"" + (more.empty() ? "" : "," + more));
  }
  std::string Cancel() {
    return TJsonWriter().Add("route", "/transaction/cancel").Add("session_uuid", uuid_).Add("type", "cancellation").ToString();
  }
  // "/transaction/status" of this session for a request id.
  std::string Status(const std::string& id) {
    return TJsonWriter()
        .Add("route", "/transaction/status")
        .Add("session_uuid", uuid_)
        .Add("type", "status")
        .Add("request_id", id)
        .ToString();
  }

  void Send(const std::string& text, WssClient* c = nullptr) { ASSERT_TRUE((c ? c : client_.get())->SendText(text)); }
  std::string Next(WssClient* c = nullptr) {
    std::optional<std::string> m = (c ? c : client_.get())->ReadText(15000);
    return m ? *m : "<nothing>";
  }
  // The next messages must be exactly these.
  void Expect(const std::vector<std::string>& expected, WssClient* c = nullptr) {
    for (size_t i = 0; i < expected.size(); ++i) {
      std::string got = Next(c);
      ASSERT_EQ(got, expected[i]) << "message " << i;
    }
  }
  // Reads up to the next confirmation prompt (the failure notice of the
  // library); false when none comes.
  bool SkipToConfirmation(WssClient* c = nullptr) {
    for (std::string got = Next(c); got != "<nothing>"; got = Next(c))
      if (got.rfind(R"({"type":"confirmation")", 0) == 0) return true;
    return false;
  }
  // The next message must be a result; returns it parsed.
  TJson NextResult(WssClient* c = nullptr) {
    std::string got = Next(c);
    std::optional<TJson> json = ParseJsonObject(got);
    EXPECT_TRUE(json && json->value("type", "") == "result") << got;
    return json ? *json : TJson::object();
  }

  // Lines of the stand-in library's call record that begin with one of the
  // given call names.
  std::vector<std::string> Record(const std::vector<std::string>& calls) const {
    std::vector<std::string> lines;
    for (const std::string& line : Split(ReadFile(tree() + "dll/record.txt"), '\n'))
      for (const std::string& call : calls)
        if (line.rfind(call + "\t", 0) == 0) lines.push_back(line);
    return lines;
  }
  // Field i (from 0) of a tab-separated record line.
  static std::string RecordField(const std::string& line, size_t i) {
    std::vector<std::string> f = Split(line, '\t');
    return i < f.size() ? f[i] : "";
  }
  // The back office's stored registrations.
  TJson Registrations() {
    std::optional<std::string> text = BackOfficeRequest("GET", "/control/registrations");
    std::optional<TJson> json = text ? ParseJson(*text) : std::nullopt;
    return json ? *json : TJson::array();
  }
  void BackOfficeNext(const std::string& behaviour) {
    ASSERT_TRUE(BackOfficeRequest("POST", "/control/next", behaviour).has_value());
  }

  // The approved form of a result as the sales API received it: "status"
  // and "message" of the approval, "payment_id" and "company_id" not yet in
  // the first entry.
  static std::string ApprovedForm(const TJson& result) {
    TJson data = result["transaction_data"];
    data[0].erase("payment_id");
    data[0].erase("company_id");
    TJson form = TJson::object();
    form["type"] = "result";
    form["status"] = "approved";
    form["message"] = "Transação TEF concluída com sucesso.";
    form["transaction_data"] = data;
    return JsonWrite(form);
  }

  static std::vector<std::string> Keys(const TJson& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  }

  // A payment approved from start to result; returns the result.
  TJson ApprovedDebit(const std::string& value = "100,00") {
    Send(Payment("2", value));
    Expect(Concat({CardRead(), PinAndHost(), Approval()}));
    return NextResult();
  }

  SessionClaims claims_;
  std::unique_ptr<WssClient> client_;
  std::string uuid_;
};

// Card entry members of a "transaction_data" entry, in order.
inline const std::vector<std::string> kCardEntry{
    "sale_id",     "operation",          "card_number",   "operator",     "payer_name",
    "institution", "payment_method_code", "payment_method_description", "hash", "nsu_code",
    "authorization_code", "establishment_code", "number_of_installments", "transaction_value",
    "transaction_date_time", "gateway", "receipt", "payment_id", "company_id"};

}  // namespace lumora::test::payment
