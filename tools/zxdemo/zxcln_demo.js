// A user's script for the client library: reads the versions, connects
// through "zxcln.ZxServer", waits for the session, asks for the symbol list
// and bars, places an order and cancels it, shows how a refused call looks,
// and disconnects.
//     cscript //nologo zxcln_demo.js host port login password [orderno]
// orderno is the number the trading server gives the order placed here
// (default 1000001, the simulator's first).
var args = WScript.Arguments;
var zx = new ActiveXObject("zxcln.ZxServer");
WScript.Echo("client library " + zx.GetZxClientVersionString() +
             ", server program " + zx.GetServerVersionString());

// A plain script gets no events: it asks IsConnected. Each call into the
// server program lets the connection news reach the object meanwhile.
function waitFor(up, seconds) {
    var start = new Date().getTime();
    while (zx.IsConnected() != up && new Date().getTime() - start < seconds * 1000)
        zx.GetServerVersionString();
    return zx.IsConnected() == up;
}

// Settings take effect at the next connect; this one writes every line
// to the client log (zarnocom2-cli.log in the profile folder).
zx.ConfigureClient("logLevel=5");
zx.connect(args(0), parseInt(args(1), 10), args(2), args(3));
WScript.Echo(waitFor(true, 20) ? "connected" : "no connection");

// Requests return once the server program has taken them; the answers come
// as events (AddSymbol, AddBar, OrderSucceeded, OrderCancelSucceeded ...),
// which a program with an event sink receives: a plain script cannot.
function pause(seconds) {
    var start = new Date().getTime();
    while (new Date().getTime() - start < seconds * 1000)
        zx.GetServerVersionString();
}
zx.GetSymbols();
WScript.Echo("asked for the symbol list");
// Six 5-minute bars of SBER up to 2012-02-14 12:00.
zx.GetBars("SBER", 2, 40953.5, 6);
WScript.Echo("asked for six 5-minute bars of SBER");
// Portfolio DEMO01: buy 3 SBER at 99.50, good for the day, cookie 7.
zx.PlaceOrder("DEMO01", "SBER", 1, 2, 1, 99.5, 3, 0, 7);
WScript.Echo("placed: buy 3 SBER at 99.50");
var orderno = args.length > 4 ? args(4) : "1000001";
pause(1);
zx.CancelOrder("DEMO01", "SBER", orderno);
WScript.Echo("asked to cancel order " + orderno);
// An order id is a whole number: anything else never leaves the client.
try {
    zx.CancelOrder("DEMO01", "SBER", orderno + "x");
} catch (e) {
    WScript.Echo("refused: order id " + orderno + "x");
}
pause(1);

// Errors arrive as exceptions with the library's text.
zx.ConfigureClient("logFilePath=C:\\no\\such\\folder");
try {
    zx.connect(args(0), parseInt(args(1), 10), args(2), args(3));
} catch (e) {
    WScript.Echo("refused: " + e.description);
}

zx.disconnect();
WScript.Echo(waitFor(false, 20) ? "disconnected" : "still connected");
WScript.Echo("done");
