// Route "/print": thin handlers over the print request of the printing
// library, which does every check, writes the temporary PDF and queues it.
//
// The service's print queue is used under the service's print-queue lock, so
// a stop cannot destroy the queue while a request hands a file over. The
// error replies are collected meanwhile and sent once the lock is released:
// a client that reads slowly never holds up a stop.
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/error_texts.h"
#include "dispatch/routes.h"
#include "platform/settings.h"
#include "printing/print_data.h"
#include "printing/print_queue.h"

namespace lumora {
namespace {

// Runs one print step with the print context of this request: the `printer`
// setting as it stands now, the service's queue (null while the service is
// stopped), the service log. step(print) must not throw past itself.
template <typename F>
void RunPrintStep(const TRouteContext& ctx, TClientChannel* channel, F&& step) {
  std::vector<std::string> errors;
  TPrintContext print;
  print.send_error = [&errors](const std::string& text) { errors.push_back(text); };
  print.log = [&ctx](const std::string& line) { ctx.Log(line); };
  print.printer = ReadSettingString(ctx.host.iniConfig(), "printer");
  ctx.host.WithPrintQueue([&](TPrintQueue* queue) {
    print.queue = queue;
    step(print);
  });
  for (const std::string& text : errors) SendClientMessage(channel, FormatErrorMessage(text));
}

}  // namespace

void Print(const TRouteContext& ctx, const TClientRequest& pRequest) {
  const TJson& pContent = pRequest.json;
  // A string member is viewed where the parsed request holds it: the
  // document (up to tens of MiB) is never copied.
  auto field = [&pContent](const std::string& name, std::string& storage) -> std::string_view {
    if (pContent.is_object()) {
      auto it = pContent.find(name);
      if (it != pContent.end() && it->is_string()) return it->get_ref<const std::string&>();
    }
    storage = GetFieldValue(pContent, name);
    return storage;
  };
  RunPrintStep(ctx, pRequest.channel, [&field](const TPrintContext& print) { PrintRequest(field, print); });
}

}  // namespace lumora
