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

#include "dispatch/dm_sitef.h"
#include "dispatch/error_texts.h"
#include "platform/settings.h"
#include "printing/print_data.h"
#include "printing/print_queue.h"

namespace lumora {
namespace {

// Runs one print step with the context of this request: the `printer`
// setting as it stands now, the service's queue (null while the service is
// stopped), the service log. step(ctx) must not throw past itself.
template <typename F>
void RunPrintStep(TDmSitef& dm, TClientChannel* channel, F&& step) {
  std::vector<std::string> errors;
  TPrintContext ctx;
  ctx.send_error = [&errors](const std::string& text) { errors.push_back(text); };
  ctx.log = [&dm](const std::string& line) { dm.GravaLog(line); };
  ctx.printer = ReadSettingString(dm.Host().iniConfig(), "printer");
  dm.Host().WithPrintQueue([&](TPrintQueue* queue) {
    ctx.queue = queue;
    step(ctx);
  });
  for (const std::string& text : errors) dm.SendClientMessage(channel, TDmSitef::FormatErrorMessage(text));
}

}  // namespace

void TDmSitef::Print(const TClientRequest& pRequest) {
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
  RunPrintStep(*this, pRequest.channel, [&field](const TPrintContext& ctx) { PrintRequest(field, ctx); });
}

}  // namespace lumora
