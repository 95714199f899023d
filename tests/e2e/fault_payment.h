#pragma once
// The front end's side of a TEF operation, for the fault, load and benchmark
// runs: sends a "/transaction" request and answers every prompt at once, the
// way an operator who always goes ahead would (menus: the first option unless
// a preferred one is offered; fields: the scripted text; questions: "Sim";
// confirmations: ok), until the operation's "result" arrives, or an "error"
// after which nothing more comes.
// A hook can stop the run at a given prompt (to disconnect there). No gtest:
// the caller asserts. One thread uses one dialogue.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wire/json_message.h"
#include "wire/json_writer.h"
#include "e2e/wss_client.h"

namespace lumora::test {

struct TPaymentRequest {
  std::string session_uuid;
  std::string type = "transaction";
  std::string operation = "0";  // the customer chooses (menus first)
  std::string value = "100,00";
  std::string installments = "1";
  std::string payer_name = "Maria";

  std::string ToJson() const {
    return TJsonWriter()
        .Add("route", "/transaction")
        .Add("session_uuid", session_uuid)
        .Add("type", type)
        .Add("operation", operation)
        .Add("payer_name", payer_name)
        .Add("transaction_value", value)
        .Add("number_of_installments", installments)
        .ToString();
  }
};

struct TDialogueOutcome {
  std::vector<std::string> messages;  // everything the service sent, in order
  std::optional<TJson> last;          // the last "result" or "error"
  int prompts = 0;                    // prompts answered
  int results = 0;                    // "result" messages received
  bool stopped = false;               // the stop hook ended the run
  bool closed = false;                // the connection ended first
  bool timed_out = false;             // nothing came for read_timeout_ms
  std::vector<double> answer_to_next_ms;  // answer sent -> next message that needs one

  std::string Type() const { return last ? last->value("type", "") : ""; }
  std::string Status() const { return last ? last->value("status", "") : ""; }
};

class TPaymentDialogue {
 public:
  // Menus: the first option that contains one of these texts, else the first.
  std::vector<std::string> preferred_options = {"Credito", "Magnetico", "A Vista"};
  // Fields, in the order they are asked; the last one repeats.
  std::vector<std::string> field_answers = {"1"};
  int read_timeout_ms = 60000;
  // An error ends the dialogue when nothing follows it for this long.
  static constexpr int kAfterErrorMs = 3000;
  // Called with each prompt's type ("menu", "collect", "question",
  // "confirmation", and "qrcode" though it is not answered) and the count of
  // prompts so far; true stops the run before the prompt is answered.
  std::function<bool(const std::string& type, int index)> stop_at;
  // Called before a prompt is answered; a text returned is sent instead of
  // the usual answer.
  std::function<std::optional<std::string>(const TJson& prompt, int index)> answer_with;
  // Called after a prompt was answered; true stops the run there.
  std::function<bool(int index)> stop_after;
  // After the "result", messages are still collected until none comes for
  // this long.
  int drain_ms = 0;

  TDialogueOutcome Run(WssClient& client, const std::string& request) {
    TDialogueOutcome out;
    if (!client.SendText(request)) {
      out.closed = true;
      return out;
    }
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> answered_at;
    size_t field = 0;
    for (;;) {
      // After an error the operation may go on (a notice of a failed step,
      // then more prompts and the result), or that error was its end.
      const bool after_error = out.Type() == "error";
      std::optional<std::string> text = client.ReadText(after_error ? kAfterErrorMs : read_timeout_ms);
      if (!text) {
        if (after_error && !client.closed()) return out;
        (client.closed() ? out.closed : out.timed_out) = true;
        return out;
      }
      out.messages.push_back(*text);
      std::optional<TJson> json = ParseJsonObject(*text);
      if (!json) continue;
      const std::string type = json->value("type", "");
      if (type == "error") {
        out.last = std::move(json);
        continue;
      }
      if (type == "result") {
        ++out.results;
        out.last = std::move(json);
        Drain(client, out);
        return out;
      }
      std::string reply;
      if (type == "menu") {
        reply = Answer("menu").Add("response", PickOption(*json)).ToString();
      } else if (type == "collect") {
        const std::string& value = field_answers[std::min(field, field_answers.size() - 1)];
        ++field;
        reply = Answer("collect").Add("typed", true).Add("response", value).ToString();
      } else if (type == "question") {
        reply = Answer("question").Add("response", "Sim").ToString();
      } else if (type == "confirmation") {
        reply = Answer("confirmation").ToString();
      } else {
        // Notices, can_cancel, qrcode and receipts need no answer; a QR code
        // may still be where the run stops.
        if (type == "qrcode" && stop_at && stop_at(type, out.prompts)) {
          out.stopped = true;
          return out;
        }
        continue;
      }
      if (answered_at) {
        out.answer_to_next_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - *answered_at).count());
      }
      if (stop_at && stop_at(type, out.prompts)) {
        out.stopped = true;
        return out;
      }
      if (answer_with) {
        if (std::optional<std::string> other = answer_with(*json, out.prompts)) reply = *other;
      }
      const int index = out.prompts++;
      answered_at = Clock::now();
      if (!client.SendText(reply)) {
        out.closed = true;
        return out;
      }
      if (stop_after && stop_after(index)) {
        out.stopped = true;
        return out;
      }
    }
  }

  // An answer to a prompt: {"route":"/transaction","type":<type>} to add to.
  static TJsonWriter Answer(const char* type) {
    TJsonWriter w;
    w.Add("route", "/transaction").Add("type", type);
    return w;
  }

 private:

  void Drain(WssClient& client, TDialogueOutcome& out) const {
    if (drain_ms <= 0) return;
    while (std::optional<std::string> more = client.ReadText(drain_ms)) {
      out.messages.push_back(*more);
      std::optional<TJson> json = ParseJsonObject(*more);
      if (json && json->value("type", "") == "result") {
        ++out.results;
        out.last = std::move(json);
      }
    }
  }

  std::string PickOption(const TJson& menu) const {
    const TJson options = menu.value("options", TJson::array());
    if (!options.is_array() || options.empty()) return "";
    for (const std::string& want : preferred_options)
      for (const auto& o : options)
        if (o.is_string() && o.get<std::string>().find(want) != std::string::npos) return o.get<std::string>();
    return options[0].is_string() ? options[0].get<std::string>() : "";
  }
};

}  // namespace lumora::test
