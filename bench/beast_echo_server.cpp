// The reference for the service's WebSocket round trip: a minimal TLS
// WebSocket echo server on Boost.Beast (one thread per connection, text
// messages sent back as they came), with the same certificate and the TLS
// version the runner names (the one the service negotiated).
//   beast_echo_server <port> <certificate folder> [1.2|1.3]
// Runs until killed. A benchmark tool, not part of the product.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

static void Session(tcp::socket socket, ssl::context& ctx) {
  try {
    socket.set_option(tcp::no_delay(true));
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), ctx);
    ws.next_layer().handshake(ssl::stream_base::server);
    ws.accept();
    beast::flat_buffer buffer;
    for (;;) {
      ws.read(buffer);
      ws.text(ws.got_text());
      ws.write(buffer.data());
      buffer.consume(buffer.size());
    }
  } catch (const std::exception&) {
    // The client went away.
  }
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: beast_echo_server <port> <certificate folder> [1.2|1.3]\n");
    return 2;
  }
  const std::string dir = std::string(argv[2]) + "/";
  const int version = argc == 4 && std::string(argv[3]) == "1.3" ? TLS1_3_VERSION : TLS1_2_VERSION;
  net::io_context ioc{1};
  ssl::context ctx{ssl::context::tls_server};
  SSL_CTX_set_min_proto_version(ctx.native_handle(), version);
  SSL_CTX_set_max_proto_version(ctx.native_handle(), version);
  ctx.use_certificate_chain_file(dir + "server_cert.pem");
  ctx.use_private_key_file(dir + "server_key.pem", ssl::context::pem);
  tcp::acceptor acceptor{ioc, {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))}};
  for (;;) {
    tcp::socket socket{ioc};
    acceptor.accept(socket);
    std::thread(Session, std::move(socket), std::ref(ctx)).detach();
  }
}
