// lumora-backoffice: the local back office for development and tests. It
// plays the sales API (registrations answered with payment ids, or with
// whatever failure a test asks for) and issues demo session tokens. The main
// thread serves; a signal thread turns SIGTERM/SIGINT into a clean stop.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "backoffice_server.h"
#include "gateway_stand_in.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "token/token_key.h"

namespace {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const char kUsage[] =
    "usage: lumora-backoffice [--port N] [--bind ADDR] [--cert FILE] [--key FILE]\n"
    "                         [--data DIR] [--settings FILE] [--static DIR] [--ready-file FILE]\n"
    "                         [--token-key-file FILE] [--tef-gateway]\n"
    "\n"
    "  --port N           HTTPS port, default 8444 (0: any free port)\n"
    "  --bind ADDR        address to listen on, default 127.0.0.1\n"
    "  --cert FILE        server certificate, default <build>/stage/Certificado/server_cert.pem\n"
    "  --key FILE         private key, default <build>/stage/Certificado/server_key.pem\n"
    "  --data DIR         registrations and payment ids, default <build>/backoffice-data\n"
    "  --settings FILE    token claims (INI), default DIR/backoffice.ini of --data\n"
    "  --static DIR       serve the files of DIR at /\n"
    "  --ready-file FILE  write the port to FILE once listening\n"
    "  --token-key-file FILE  the shared token key of the service's token_key_file\n"
    "                     (readable by its owner only); default the built-in key\n"
    "  --tef-gateway      also accept (and close at once) TCP connections at the\n"
    "                     TEF gateway address the tokens' ip_address names (port\n"
    "                     4096 unless it names one; loopback addresses only), so\n"
    "                     the service's diagnosis finds a gateway there\n"
    "  --help             this text\n";

int ParsePort(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < 0 || v > 65535) {
    throw UsageError("--port wants a number from 0 to 65535, got \"" + text + "\"");
  }
  return static_cast<int>(v);
}

// Returns false when only the help was asked for.
bool ParseOptions(int argc, char** argv, backoffice::TServerOptions& o) {
  // The executable lives in <build>/bin/; its defaults sit beside that folder.
  std::string build = std::filesystem::path(lumora::ExeDir() + "../").lexically_normal().string();
  o.cert = build + "stage/Certificado/server_cert.pem";
  o.key = build + "stage/Certificado/server_key.pem";
  o.data_dir = build + "backoffice-data/";
  bool settings_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string inline_value;
    bool has_inline = false;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = arg.substr(eq + 1);
      has_inline = true;
      arg.resize(eq);
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return false;
    }
    auto value = [&]() -> std::string {
      if (has_inline) return inline_value;
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--port") {
      o.port = ParsePort(value());
    } else if (arg == "--bind") {
      o.bind = value();
    } else if (arg == "--cert") {
      o.cert = value();
    } else if (arg == "--key") {
      o.key = value();
    } else if (arg == "--data") {
      o.data_dir = value();
    } else if (arg == "--settings") {
      o.settings = value();
      settings_given = true;
    } else if (arg == "--static") {
      o.static_dir = value();
    } else if (arg == "--ready-file") {
      o.ready_file = value();
    } else if (arg == "--token-key-file") {
      lumora::TTokenKey key = lumora::ReadTokenKeyFile(value());
      if (!key.usable) throw UsageError(key.problem);
      o.token_key = std::move(key.key);
    } else if (arg == "--tef-gateway" && !has_inline) {
      o.tef_gateway = true;
    } else {
      throw UsageError("unknown argument \"" + arg + "\"");
    }
  }
  if (!settings_given) o.settings = lumora::IncludeTrailingPathDelimiter(o.data_dir) + "backoffice.ini";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  backoffice::TServerOptions options;
  try {
    if (!ParseOptions(argc, argv, options)) return 0;
  } catch (const UsageError& e) {
    std::cerr << "lumora-backoffice: " << e.what() << "\n" << kUsage;
    return 2;
  }

  // A client that goes away must not kill the process through a write. The
  // stop signals get their default disposition back, since a shell starts
  // background jobs with SIGINT ignored and an ignored signal never arrives.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  // Every thread (the server's workers included) inherits the blocked set;
  // only the signal thread takes SIGTERM and SIGINT.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    backoffice::TBackOfficeServer server(options);
    backoffice::TGatewayStandIn gateway;
    // Before Bind(): its ready file tells a script that everything listens.
    if (options.tef_gateway) {
      // Read once: the listener stays where the claim pointed at start.
      const std::string claim = lumora::TIniFile(options.settings).ReadString("token", "ip_address", "127.0.0.1");
      const backoffice::TGatewayAddress address = backoffice::GatewayAddressOfClaim(claim);
      const std::string problem = address.host.empty() ? "unreadable ip_address claim" : gateway.Start(address);
      if (problem.empty())
        std::printf("lumora-backoffice: TEF gateway stand-in at %s port %d\n", address.host.c_str(), address.port);
      else
        std::printf("lumora-backoffice: no TEF gateway stand-in (%s)\n", problem.c_str());
    }
    int port = server.Bind();
    std::atomic<bool> done{false};
    std::thread signal_thread([&] {
      timespec tick{0, 200 * 1000 * 1000};
      while (!done.load()) {
        int sig = sigtimedwait(&stop_signals, nullptr, &tick);
        if (sig == SIGTERM || sig == SIGINT) {
          std::printf("lumora-backoffice: signal %d, stopping\n", sig);
          std::fflush(stdout);
          server.Stop();
          return;
        }
      }
    });
    std::printf("lumora-backoffice: listening on https://%s:%d/ (data %s)\n", options.bind.c_str(), port,
                options.data_dir.c_str());
    std::fflush(stdout);
    bool served = server.Run();
    done = true;
    signal_thread.join();
    if (!served) {
      std::cerr << "lumora-backoffice: the server could not serve\n";
      return 1;
    }
    std::printf("lumora-backoffice: stopped\n");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "lumora-backoffice: " << e.what() << "\n";
    return 1;
  }
}
