// A till on Java's own WebSocket client (java.net.http, Java 11 and later):
// trusts the installation's CA, pings every 20 s, starts a session, pays
// answering the prompts, asks "/transaction/status" for the result and closes
// with 1000. No library beyond the JDK, so it carries a small JSON reader.
//
//   javac -d build/examples/java examples/java/LumoraTill.java
//   LUMORA_SERVICE_URL=wss://localhost:8443 LUMORA_TOKEN_URL=https://localhost:8444/token \
//   LUMORA_CA_FILE=build/stage/Certificado/ca_cert.pem java -cp build/examples/java LumoraTill
import java.io.FileInputStream;
import java.io.InputStream;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.net.http.WebSocket;
import java.nio.ByteBuffer;
import java.security.KeyStore;
import java.security.cert.Certificate;
import java.security.cert.CertificateFactory;
import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.UUID;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionStage;
import java.util.concurrent.Executors;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.SSLContext;
import javax.net.ssl.TrustManagerFactory;

public final class LumoraTill {
  private static final long PING_MS = (long) (1000 * Double.parseDouble(env("LUMORA_PING_SECONDS", "20")));
  private static final long READ_TIMEOUT_SECONDS = 150;  // a prompt waits at most 120 s

  private static String env(String name, String fallback) {
    String v = System.getenv(name);
    return v == null || v.isEmpty() ? fallback : v;
  }

  // An SSLContext whose only authority is the installation's CA.
  static SSLContext trusting(String caFile) throws Exception {
    KeyStore store = KeyStore.getInstance(KeyStore.getDefaultType());
    store.load(null, null);
    try (InputStream in = new FileInputStream(caFile)) {
      Certificate ca = CertificateFactory.getInstance("X.509").generateCertificate(in);
      store.setCertificateEntry("lumora-ca", ca);
    }
    TrustManagerFactory tmf = TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());
    tmf.init(store);
    SSLContext context = SSLContext.getInstance("TLS");
    context.init(null, tmf.getTrustManagers(), null);
    return context;
  }

  // Whole text messages, one at a time, as the listener receives them: the
  // client may deliver one message in parts, and asks for each next part.
  static final class Inbox implements WebSocket.Listener {
    final BlockingQueue<Object> messages = new LinkedBlockingQueue<>();  // String, or Throwable at the end
    final CompletableFuture<Integer> closed = new CompletableFuture<>();
    private final StringBuilder part = new StringBuilder();

    @Override public CompletionStage<?> onText(WebSocket ws, CharSequence data, boolean last) {
      part.append(data);
      if (last) {
        messages.add(part.toString());
        part.setLength(0);
      }
      ws.request(1);
      return null;
    }
    @Override public CompletionStage<?> onClose(WebSocket ws, int code, String reason) {
      closed.complete(code);
      messages.add(new IllegalStateException("connection closed: " + code + " " + reason));
      return null;
    }
    @Override public void onError(WebSocket ws, Throwable error) {
      closed.complete(-1);
      messages.add(error);
    }
  }

  private final WebSocket ws;
  private final Inbox inbox;
  private String session;

  LumoraTill(WebSocket ws, Inbox inbox) {
    this.ws = ws;
    this.inbox = inbox;
  }

  void send(Map<String, Object> message) {
    ws.sendText(Json.write(message), true).join();  // one send at a time: wait for each
  }

  @SuppressWarnings("unchecked")
  Map<String, Object> receive() throws Exception {
    Object next = inbox.messages.poll(READ_TIMEOUT_SECONDS, TimeUnit.SECONDS);
    if (next == null) throw new IllegalStateException("no message for " + READ_TIMEOUT_SECONDS + " s");
    if (next instanceof Throwable) throw new IllegalStateException((Throwable) next);
    return (Map<String, Object>) Json.read((String) next);
  }

  // Reads until a message of that type; an error reply ends it.
  Map<String, Object> receiveType(String type) throws Exception {
    for (;;) {
      Map<String, Object> m = receive();
      if (type.equals(m.get("type"))) return m;
      if ("error".equals(m.get("type"))) throw new IllegalStateException("refused: " + m.get("message"));
    }
  }

  static Map<String, Object> message(Object... pairs) {
    Map<String, Object> m = new LinkedHashMap<>();
    for (int i = 0; i < pairs.length; i += 2) m.put((String) pairs[i], pairs[i + 1]);
    return m;
  }

  // The cashier: the answer to a prompt, or null for what only shows.
  Map<String, Object> answer(Map<String, Object> m) {
    Object type = m.get("type");
    if ("menu".equals(type)) {
      List<?> options = (List<?>) m.get("options");
      String choice = (String) options.get(0);
      for (Object o : options)
        if (((String) o).contains("Estabelecimento") || ((String) o).contains("Credito")) { choice = (String) o; break; }
      System.out.println("  menu: " + m.get("title") + " -> " + choice);
      return message("route", "/transaction", "session_uuid", session, "type", "menu", "response", choice,
                     "back_menu", false);
    }
    if ("collect".equals(type)) {
      String value = Long.valueOf(505).equals(m.get("field_type")) ? "3" : "1";  // 505: instalments
      System.out.println("  field: " + m.get("title") + " -> " + value);
      return message("route", "/transaction", "session_uuid", session, "type", "collect", "typed", true,
                     "response", value, "back_menu", false);
    }
    if ("question".equals(type)) {
      // Keep paying when asked whether to give up; yes to anything else.
      String response = ((String) m.get("message")).contains("cancelar") ? "Não" : "Sim";
      System.out.println("  question: " + m.get("message") + " -> " + response);
      return message("route", "/transaction", "session_uuid", session, "type", "question", "response", response);
    }
    if ("confirmation".equals(type)) {
      System.out.println("  confirmation: " + m.get("message"));
      return message("route", "/transaction", "session_uuid", session, "type", "confirmation");
    }
    if ("message".equals(type) && !"".equals(m.get("message"))) System.out.println("  display: " + m.get("message"));
    if ("error".equals(type)) System.out.println("  error: " + m.get("message"));
    return null;
  }

  @SuppressWarnings("unchecked")
  void run(String token) throws Exception {
    send(message("route", "/session/start", "type", "session", "token", token));
    session = (String) receiveType("session").get("session_uuid");  // "Inicializando TEF..." notices first
    System.out.println("session " + session);

    // Before the first customer: can this lane take a payment?
    send(message("route", "/diagnosis", "session_uuid", session, "type", "diagnosis"));
    Map<String, Object> m = receiveType("diagnosis");
    if (!Boolean.TRUE.equals(m.get("ready"))) throw new IllegalStateException("the lane is not ready: " + m);
    System.out.println("diagnosis: ready");

    // A request id makes a retry safe and lets any connection ask the outcome.
    String requestId = UUID.randomUUID().toString();
    send(message("route", "/transaction", "session_uuid", session, "type", "transaction", "operation", 3,
                 "payer_name", "Maria Souza", "transaction_value", 150.0, "number_of_installments", 3,
                 "request_id", requestId));
    for (m = receive(); !"result".equals(m.get("type")); m = receive()) {
      if ("error".equals(m.get("type")) && !((String) m.get("message")).startsWith("Erro ao registrar"))
        throw new IllegalStateException("payment refused: " + m.get("message"));
      Map<String, Object> reply = answer(m);
      if (reply != null) send(reply);
    }
    System.out.println("result: " + m.get("status"));

    send(message("route", "/transaction/status", "session_uuid", session, "type", "status",
                 "request_id", requestId));
    m = receiveType("transaction_status");  // a second result may come first
    System.out.println("status: " + m.get("state") + " " + m.get("step"));
    if (!"approved".equals(m.get("state"))) throw new IllegalStateException("not approved: " + m.get("result"));
    Map<String, Object> result = (Map<String, Object>) m.get("result");
    Map<String, Object> entry = (Map<String, Object>) ((List<?>) result.get("transaction_data")).get(0);
    System.out.println("paid: " + entry.get("operation") + " " + entry.get("transaction_value") + " NSU "
                       + entry.get("nsu_code") + " payment id " + entry.get("payment_id"));
  }

  public static void main(String[] args) throws Exception {
    String serviceUrl = env("LUMORA_SERVICE_URL", "wss://localhost:8443");
    String tokenUrl = env("LUMORA_TOKEN_URL", "https://localhost:8444/token");
    String caFile = env("LUMORA_CA_FILE", "build/stage/Certificado/ca_cert.pem");
    ScheduledExecutorService pinger = Executors.newSingleThreadScheduledExecutor(r -> {
      Thread t = new Thread(r, "ping");
      t.setDaemon(true);
      return t;
    });
    try {
      HttpClient http = HttpClient.newBuilder().sslContext(trusting(caFile)).connectTimeout(Duration.ofSeconds(10)).build();
      String body = http.send(HttpRequest.newBuilder(URI.create(tokenUrl)).timeout(Duration.ofSeconds(10)).build(),
                              HttpResponse.BodyHandlers.ofString()).body();
      String token = (String) ((Map<?, ?>) Json.read(body)).get("token");

      // java.net.http sends no Origin header and no pings by itself (it
      // answers the service's, which sends none): ping on a timer.
      Inbox inbox = new Inbox();
      WebSocket ws = http.newWebSocketBuilder().connectTimeout(Duration.ofSeconds(10))
                         .buildAsync(URI.create(serviceUrl), inbox).join();
      pinger.scheduleAtFixedRate(() -> ws.sendPing(ByteBuffer.allocate(0)), PING_MS, PING_MS,
                                 TimeUnit.MILLISECONDS);
      try {
        new LumoraTill(ws, inbox).run(token);
      } finally {
        pinger.shutdownNow();
        // Close 1000, then wait briefly for the service's close.
        ws.sendClose(WebSocket.NORMAL_CLOSURE, "").join();
        inbox.closed.completeOnTimeout(-1, 5, TimeUnit.SECONDS).join();
      }
    } catch (Exception e) {
      System.out.println("FAIL " + e);
      System.exit(1);
    }
  }

  // Just enough JSON for this protocol: objects (kept in order), arrays,
  // strings with escapes, numbers (Long when integral, else Double), true,
  // false, null.
  static final class Json {
    private final String s;
    private int i;

    private Json(String s) { this.s = s; }

    static Object read(String text) {
      Json j = new Json(text);
      Object v = j.value();
      j.blank();
      if (j.i != text.length()) throw new IllegalArgumentException("text after the JSON value");
      return v;
    }

    private void blank() {
      while (i < s.length() && " \t\r\n".indexOf(s.charAt(i)) >= 0) i++;
    }

    private Object value() {
      blank();
      if (i >= s.length()) throw new IllegalArgumentException("JSON ends early");
      char c = s.charAt(i);
      if (c == '{') {
        Map<String, Object> m = new LinkedHashMap<>();
        i++;
        blank();
        if (s.charAt(i) == '}') { i++; return m; }
        for (;;) {
          blank();
          String key = string();
          blank();
          expect(':');
          m.putIfAbsent(key, value());
          blank();
          if (s.charAt(i++) == '}') return m;
        }
      }
      if (c == '[') {
        List<Object> a = new ArrayList<>();
        i++;
        blank();
        if (s.charAt(i) == ']') { i++; return a; }
        for (;;) {
          a.add(value());
          blank();
          if (s.charAt(i++) == ']') return a;
        }
      }
      if (c == '"') return string();
      for (String word : new String[] {"true", "false", "null"}) {
        if (s.startsWith(word, i)) {
          i += word.length();
          return word.equals("null") ? null : Boolean.valueOf(word);
        }
      }
      int start = i;
      while (i < s.length() && "+-.eE0123456789".indexOf(s.charAt(i)) >= 0) i++;
      String number = s.substring(start, i);
      return number.matches("-?[0-9]+") ? (Object) Long.valueOf(number) : Double.valueOf(number);
    }

    private void expect(char c) {
      if (s.charAt(i++) != c) throw new IllegalArgumentException("expected " + c + " at " + (i - 1));
    }

    private String string() {
      expect('"');
      StringBuilder b = new StringBuilder();
      for (char c = s.charAt(i++); c != '"'; c = s.charAt(i++)) {
        if (c != '\\') { b.append(c); continue; }
        char e = s.charAt(i++);
        switch (e) {
          case 'n': b.append('\n'); break;
          case 'r': b.append('\r'); break;
          case 't': b.append('\t'); break;
          case 'b': b.append('\b'); break;
          case 'f': b.append('\f'); break;
          case 'u': b.append((char) Integer.parseInt(s.substring(i, i + 4), 16)); i += 4; break;
          default: b.append(e);  // " \ /
        }
      }
      return b.toString();
    }

    static String write(Object v) {
      if (v == null) return "null";
      if (v instanceof String) {
        StringBuilder b = new StringBuilder("\"");
        for (char c : ((String) v).toCharArray()) {
          if (c == '"' || c == '\\') b.append('\\').append(c);
          else if (c < 0x20 || c > 0x7e) b.append(String.format("\\u%04x", (int) c));
          else b.append(c);
        }
        return b.append('"').toString();
      }
      if (v instanceof Map) {
        StringBuilder b = new StringBuilder("{");
        for (Map.Entry<?, ?> e : ((Map<?, ?>) v).entrySet()) {
          if (b.length() > 1) b.append(',');
          b.append(write(e.getKey().toString())).append(':').append(write(e.getValue()));
        }
        return b.append('}').toString();
      }
      return v.toString();  // Boolean, Integer, Long, Double
    }
  }
}
