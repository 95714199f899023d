#pragma once
// The data module as the service creates it (service object in a temporary
// install folder, so its log file can be read), with a fake channel installed
// as the test thread's connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "dispatch/dm_sitef.h"
#include "support/fake_channel.h"
#include "platform/paths.h"
#include "app/lumora_service.h"
#include "support/test_support.h"

namespace lumora::test {

class ServiceDmTest : public ::testing::Test {
 protected:
  ServiceDmTest() {
    SetExeDirForTesting(dir_.path());
    service_ = std::make_unique<TLumoraSiTefService>();
  }
  ~ServiceDmTest() override {
    service_.reset();
    SetExeDirForTesting("");
  }

  TDmSitef& Dm() { return *DmSitef; }

  // Everything the service log holds.
  std::string LogText() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path() + "Log", ec))
      if (e.is_regular_file() && e.path().extension() == ".log" && e.path().filename().string().rfind("TEF", 0) != 0)
        all += ReadFile(e.path().string());
    return all;
  }

  TempDir dir_;
  std::unique_ptr<TLumoraSiTefService> service_;
  TFakeChannel channel_;
};

}  // namespace lumora::test
