// A user's script for the client library: reads the versions, connects
// through "zxcln.ZxServer", waits for the session, shows how a refused call
// looks, and disconnects.
//     cscript //nologo zxcln_demo.js host port login password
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
