// A till on Go's gorilla/websocket (Debian: golang-github-gorilla-websocket-dev):
// trusts the installation's CA, pings every 20 s, starts a session, pays
// answering the prompts, asks "/transaction/status" for the result and closes
// with 1000.
//
//	cd examples/go && GO111MODULE=off GOPATH=/usr/share/gocode go build -o lumora-till .
//	LUMORA_SERVICE_URL=wss://localhost:8443 LUMORA_TOKEN_URL=https://localhost:8444/token \
//	LUMORA_CA_FILE=build/stage/Certificado/ca_cert.pem ./lumora-till
package main

import (
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"encoding/json"
	"fmt"
	"net/http"
	"os"
	"strconv"
	"strings"
	"time"

	"github.com/gorilla/websocket"
)

const (
	readTimeout = 150 * time.Second // a prompt waits at most 120 s for its answer
)

type message map[string]interface{}

// Every 20 s; LUMORA_PING_SECONDS changes it (the tests ping more often).
var pingEvery = func() time.Duration {
	if seconds, err := strconv.ParseFloat(os.Getenv("LUMORA_PING_SECONDS"), 64); err == nil && seconds > 0 {
		return time.Duration(seconds * float64(time.Second))
	}
	return 20 * time.Second
}()

func env(name, fallback string) string {
	if v := os.Getenv(name); v != "" {
		return v
	}
	return fallback
}

// The installation's CA as the only authority of the TLS connections.
func tlsConfig(caFile string) (*tls.Config, error) {
	pem, err := os.ReadFile(caFile)
	if err != nil {
		return nil, err
	}
	roots := x509.NewCertPool()
	if !roots.AppendCertsFromPEM(pem) {
		return nil, fmt.Errorf("no certificate in %s", caFile)
	}
	return &tls.Config{RootCAs: roots, MinVersion: tls.VersionTLS12}, nil
}

func sessionToken(url string, config *tls.Config) (string, error) {
	client := &http.Client{Timeout: 10 * time.Second, Transport: &http.Transport{TLSClientConfig: config}}
	answer, err := client.Get(url)
	if err != nil {
		return "", err
	}
	defer answer.Body.Close()
	var body struct{ Token string }
	if err := json.NewDecoder(answer.Body).Decode(&body); err != nil {
		return "", err
	}
	return body.Token, nil
}

// dial connects trusting the CA. gorilla sends no Origin header and no pings
// by itself: a goroutine pings, and every pong (or message) moves the read
// deadline on, so a dead connection ends the read instead of hanging it.
func dial(url string, config *tls.Config) (*websocket.Conn, chan struct{}, error) {
	dialer := websocket.Dialer{TLSClientConfig: config, HandshakeTimeout: 10 * time.Second}
	conn, _, err := dialer.Dial(url, nil)
	if err != nil {
		return nil, nil, err
	}
	conn.SetReadDeadline(time.Now().Add(readTimeout))
	conn.SetPongHandler(func(string) error { return conn.SetReadDeadline(time.Now().Add(readTimeout)) })
	stop := make(chan struct{})
	go func() {
		ticker := time.NewTicker(pingEvery)
		defer ticker.Stop()
		for {
			select {
			case <-stop:
				return
			case <-ticker.C:
				// WriteControl may run beside the main goroutine's writes.
				if conn.WriteControl(websocket.PingMessage, nil, time.Now().Add(5*time.Second)) != nil {
					return
				}
			}
		}
	}()
	return conn, stop, nil
}

// closeCleanly sends close 1000 and waits briefly for the service's close.
func closeCleanly(conn *websocket.Conn, stop chan struct{}) {
	close(stop)
	conn.WriteControl(websocket.CloseMessage, websocket.FormatCloseMessage(websocket.CloseNormalClosure, ""),
		time.Now().Add(5*time.Second))
	conn.SetReadDeadline(time.Now().Add(5 * time.Second))
	for {
		if _, _, err := conn.ReadMessage(); err != nil {
			break
		}
	}
	conn.Close()
}

type till struct {
	conn    *websocket.Conn
	session string
}

func (t *till) send(m message) error { return t.conn.WriteJSON(m) }

func (t *till) receive() (message, error) {
	var m message
	err := t.conn.ReadJSON(&m)
	if err == nil {
		t.conn.SetReadDeadline(time.Now().Add(readTimeout))
	}
	return m, err
}

// The cashier: the answer to a prompt, or nil for what only shows.
func (t *till) answer(m message) message {
	base := func(kind string) message {
		return message{"route": "/transaction", "session_uuid": t.session, "type": kind}
	}
	switch m["type"] {
	case "menu":
		options := m["options"].([]interface{})
		choice := options[0].(string)
		for _, o := range options {
			if s := o.(string); strings.Contains(s, "Estabelecimento") || strings.Contains(s, "Credito") {
				choice = s
				break
			}
		}
		fmt.Println("  menu:", m["title"], "->", choice)
		a := base("menu")
		a["response"], a["back_menu"] = choice, false
		return a
	case "collect":
		value := "1"
		if m["field_type"] == float64(505) { // number of instalments
			value = "3"
		}
		fmt.Println("  field:", m["title"], "->", value)
		a := base("collect")
		a["typed"], a["response"], a["back_menu"] = true, value, false
		return a
	case "question":
		response := "Sim"
		if strings.Contains(m["message"].(string), "cancelar") {
			response = "Não" // keep paying when asked whether to give up
		}
		fmt.Println("  question:", m["message"], "->", response)
		a := base("question")
		a["response"] = response
		return a
	case "confirmation":
		fmt.Println("  confirmation:", m["message"])
		return base("confirmation")
	case "message":
		if m["message"] != "" {
			fmt.Println("  display:", m["message"])
		}
	case "error":
		fmt.Println("  error:", m["message"])
	}
	return nil
}

// receiveType reads until a message of type kind; an error reply ends it.
func (t *till) receiveType(kind string) (message, error) {
	for {
		m, err := t.receive()
		if err != nil {
			return nil, err
		}
		if m["type"] == kind {
			return m, nil
		}
		if m["type"] == "error" {
			return nil, fmt.Errorf("refused: %v", m["message"])
		}
	}
}

func newRequestID() string {
	b := make([]byte, 16)
	rand.Read(b)
	b[6], b[8] = b[6]&0x0f|0x40, b[8]&0x3f|0x80
	return fmt.Sprintf("%x-%x-%x-%x-%x", b[0:4], b[4:6], b[6:8], b[8:10], b[10:16])
}

func (t *till) run(token string) error {
	if err := t.send(message{"route": "/session/start", "type": "session", "token": token}); err != nil {
		return err
	}
	m, err := t.receiveType("session") // "Inicializando TEF..." notices first
	if err != nil {
		return err
	}
	t.session = m["session_uuid"].(string)
	fmt.Println("session", t.session)

	// Before the first customer: can this lane take a payment?
	t.send(message{"route": "/diagnosis", "session_uuid": t.session, "type": "diagnosis"})
	if m, err = t.receiveType("diagnosis"); err != nil {
		return err
	}
	if m["ready"] != true {
		return fmt.Errorf("the lane is not ready: %v", m["checks"])
	}
	fmt.Println("diagnosis: ready")

	// A request id makes a retry safe and lets any connection ask the outcome.
	requestID := newRequestID()
	t.send(message{"route": "/transaction", "session_uuid": t.session, "type": "transaction", "operation": 3,
		"payer_name": "Maria Souza", "transaction_value": 150.0, "number_of_installments": 3,
		"request_id": requestID})
	for {
		if m, err = t.receive(); err != nil {
			return err
		}
		if m["type"] == "result" {
			break
		}
		if m["type"] == "error" && !strings.HasPrefix(m["message"].(string), "Erro ao registrar") {
			return fmt.Errorf("payment refused: %v", m["message"])
		}
		if a := t.answer(m); a != nil {
			if err := t.send(a); err != nil {
				return err
			}
		}
	}
	fmt.Println("result:", m["status"])

	t.send(message{"route": "/transaction/status", "session_uuid": t.session, "type": "status",
		"request_id": requestID})
	if m, err = t.receiveType("transaction_status"); err != nil { // a second result may come first
		return err
	}
	fmt.Println("status:", m["state"], m["step"])
	if m["state"] != "approved" {
		return fmt.Errorf("the payment was not approved: %v", m["result"])
	}
	entry := m["result"].(map[string]interface{})["transaction_data"].([]interface{})[0].(map[string]interface{})
	fmt.Println("paid:", entry["operation"], entry["transaction_value"], "NSU", entry["nsu_code"],
		"payment id", entry["payment_id"])
	return nil
}

func main() {
	config, err := tlsConfig(env("LUMORA_CA_FILE", "build/stage/Certificado/ca_cert.pem"))
	if err == nil {
		var token string
		token, err = sessionToken(env("LUMORA_TOKEN_URL", "https://localhost:8444/token"), config)
		if err == nil {
			var conn *websocket.Conn
			var stop chan struct{}
			conn, stop, err = dial(env("LUMORA_SERVICE_URL", "wss://localhost:8443"), config)
			if err == nil {
				err = (&till{conn: conn}).run(token)
				closeCleanly(conn, stop)
			}
		}
	}
	if err != nil {
		fmt.Println("FAIL", err)
		os.Exit(1)
	}
}
