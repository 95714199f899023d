// Process entry of SvcLumoraSiTef.
#include <string>
#include <vector>

#include "app/lumora_service.h"

int main(int argc, char** argv) {
  // Control signals are taken by the run loop, so every thread must have them
  // blocked: block them before the service object starts any thread.
  lumora::TServiceApplication::BlockControlSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  int rc;
  {
    lumora::TLumoraSiTefService service;
    rc = lumora::TServiceApplication::Run(service, args);
  }
  return rc;
}
