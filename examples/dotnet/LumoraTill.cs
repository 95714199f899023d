// A till on .NET's ClientWebSocket (.NET 5 and later): trusts the
// installation's CA, keeps the connection alive, starts a session, pays
// answering the prompts, asks "/transaction/status" for the result and closes
// with 1000. NOT TESTED HERE: the project's machines have no .NET SDK; it is
// the Python, Java and Go tills of this folder that run in the tests.
//
//   LUMORA_SERVICE_URL=wss://localhost:8443 LUMORA_TOKEN_URL=https://localhost:8444/token \
//   LUMORA_CA_FILE=build/stage/Certificado/ca_cert.pem dotnet run --project examples/dotnet
using System.Net.Security;
using System.Net.WebSockets;
using System.Security.Cryptography.X509Certificates;
using System.Text;
using System.Text.Json;
using System.Text.Json.Nodes;

static string Env(string name, string fallback) =>
    Environment.GetEnvironmentVariable(name) is { Length: > 0 } v ? v : fallback;

var serviceUrl = Env("LUMORA_SERVICE_URL", "wss://localhost:8443");
var tokenUrl = Env("LUMORA_TOKEN_URL", "https://localhost:8444/token");
var ca = X509Certificate2.CreateFromPemFile(Env("LUMORA_CA_FILE", "build/stage/Certificado/ca_cert.pem"));

// The installation's CA as the only authority: a chain built on it alone.
bool TrustCa(object sender, X509Certificate? cert, X509Chain? _, SslPolicyErrors errors)
{
    if (cert is null || (errors & ~SslPolicyErrors.RemoteCertificateChainErrors) != 0) return false;
    using var chain = new X509Chain();
    chain.ChainPolicy.TrustMode = X509ChainTrustMode.CustomRootTrust;
    chain.ChainPolicy.CustomTrustStore.Add(ca);
    chain.ChainPolicy.RevocationMode = X509RevocationMode.NoCheck;
    return chain.Build(new X509Certificate2(cert));
}

using var http = new HttpClient(new HttpClientHandler { ServerCertificateCustomValidationCallback = (m, c, ch, e) => TrustCa(m, c, ch, e) });
var token = JsonNode.Parse(await http.GetStringAsync(tokenUrl))!["token"]!.GetValue<string>();

// ClientWebSocket sends no Origin header. KeepAliveInterval makes it send a
// keepalive frame every 20 s (a pong before .NET 9; with KeepAliveTimeout set,
// a ping whose pong must come back in time).
using var ws = new ClientWebSocket();
ws.Options.RemoteCertificateValidationCallback = TrustCa;
ws.Options.KeepAliveInterval = TimeSpan.FromSeconds(20);
await ws.ConnectAsync(new Uri(serviceUrl), CancellationToken.None);

async Task Send(object message) =>
    await ws.SendAsync(Encoding.UTF8.GetBytes(JsonSerializer.Serialize(message)), WebSocketMessageType.Text, true,
                       CancellationToken.None);

async Task<JsonNode> Receive()
{
    using var timeout = new CancellationTokenSource(TimeSpan.FromSeconds(150));  // a prompt waits at most 120 s
    var buffer = new byte[65536];
    using var text = new MemoryStream();
    WebSocketReceiveResult part;
    do
    {
        part = await ws.ReceiveAsync(buffer, timeout.Token);
        if (part.MessageType == WebSocketMessageType.Close) throw new Exception($"connection closed: {part.CloseStatus}");
        text.Write(buffer, 0, part.Count);
    } while (!part.EndOfMessage);
    return JsonNode.Parse(text.ToArray())!;
}

async Task<JsonNode> ReceiveType(string type)
{
    for (;;)
    {
        var m = await Receive();
        var t = (string?)m["type"];
        if (t == type) return m;
        if (t == "error") throw new Exception($"refused: {m["message"]}");
    }
}

string session = "";
object? Answer(JsonNode m)  // the cashier: the answer to a prompt, or null for what only shows
{
    switch ((string?)m["type"])
    {
        case "menu":
            var options = m["options"]!.AsArray().Select(o => (string)o!).ToList();
            var choice = options.FirstOrDefault(o => o.Contains("Estabelecimento") || o.Contains("Credito")) ?? options[0];
            Console.WriteLine($"  menu: {m["title"]} -> {choice}");
            return new { route = "/transaction", session_uuid = session, type = "menu", response = choice, back_menu = false };
        case "collect":
            var value = (int)m["field_type"]! == 505 ? "3" : "1";  // 505: number of instalments
            Console.WriteLine($"  field: {m["title"]} -> {value}");
            return new { route = "/transaction", session_uuid = session, type = "collect", typed = true, response = value, back_menu = false };
        case "question":
            var response = ((string)m["message"]!).Contains("cancelar") ? "Não" : "Sim";
            Console.WriteLine($"  question: {m["message"]} -> {response}");
            return new { route = "/transaction", session_uuid = session, type = "question", response };
        case "confirmation":
            Console.WriteLine($"  confirmation: {m["message"]}");
            return new { route = "/transaction", session_uuid = session, type = "confirmation" };
        case "message" when (string?)m["message"] != "":
            Console.WriteLine($"  display: {m["message"]}");
            break;
    }
    return null;
}

try
{
    await Send(new { route = "/session/start", type = "session", token });
    session = (string)(await ReceiveType("session"))["session_uuid"]!;  // "Inicializando TEF..." notices first
    Console.WriteLine($"session {session}");

    await Send(new { route = "/diagnosis", session_uuid = session, type = "diagnosis" });
    var diagnosis = await ReceiveType("diagnosis");
    if (!(bool)diagnosis["ready"]!) throw new Exception($"the lane is not ready: {diagnosis["checks"]}");

    var requestId = Guid.NewGuid().ToString();
    await Send(new { route = "/transaction", session_uuid = session, type = "transaction", operation = 3,
                     payer_name = "Maria Souza", transaction_value = 150.0, number_of_installments = 3,
                     request_id = requestId });
    JsonNode m;
    while ((string?)(m = await Receive())["type"] != "result")
    {
        if ((string?)m["type"] == "error" && !((string)m["message"]!).StartsWith("Erro ao registrar"))
            throw new Exception($"payment refused: {m["message"]}");
        if (Answer(m) is { } reply) await Send(reply);
    }
    Console.WriteLine($"result: {m["status"]}");

    await Send(new { route = "/transaction/status", session_uuid = session, type = "status", request_id = requestId });
    var status = await ReceiveType("transaction_status");  // a second result may come first
    Console.WriteLine($"status: {status["state"]} {status["step"]}");
    if ((string?)status["state"] != "approved") throw new Exception($"not approved: {status["result"]}");
}
finally
{
    // Close 1000 and wait for the service's close.
    if (ws.State == WebSocketState.Open)
        await ws.CloseAsync(WebSocketCloseStatus.NormalClosure, "", CancellationToken.None);
}
