// Host requests over the app channel and the hooks that answer them.
#include "tests/page/EnvPage.h"

using qvtest::EnvPage;

// Request ids count from 1 in call order and a reply is matched by its id, so the second fetch can
// settle while the first still waits.
PAGE_TEST(Requests, FetchIdsAndReplies) {
  EnvPage env;
  ENV_READY(env);
  // The second call passes an object in place of a URL string: the message takes its url, turns
  // the method into upper case and the number 5 into the text "5". A fetch without a body has no
  // body key.
  env.run(
      "globalThis.out = [];"
      "const keep = (tag) => (r) => r.text().then((t) => out.push(tag + ':' + r.ok + ':' + r.status + ':' + t));"
      "fetch('https://example.invalid/a').then(keep('one'));"
      "fetch({ url: 'u2' }, { method: 'post', body: 5 }).then(keep('two'));");
  EXPECT_EQ(env.app, (std::vector<std::string>{
                         "{\"type\":\"fetch\",\"url\":\"https://example.invalid/a\",\"method\":\"GET\",\"id\":1}",
                         "{\"type\":\"fetch\",\"url\":\"u2\",\"method\":\"POST\",\"body\":\"5\",\"id\":2}"}));
  env.run("__qvReply(2, { status: 201, body: 'made' });");
  // The reply goes in with one run and its outcome is read in the next, because promise callbacks
  // run after the script that settled them has ended.
  EXPECT_EQ(env.run("out.join()"), "two:true:201:made");
  // A repeated reply is ignored; the first fetch is still pending.
  env.run("__qvReply(2, { status: 500, body: 'again' });");
  EXPECT_EQ(env.run("out.join()"), "two:true:201:made");
  // ok follows from the status: 201 gave true above, 404 gives false, and the fetch still
  // resolves.
  env.run("__qvReply(1, { status: 404, body: '{\"a\":1}' });");
  EXPECT_EQ(env.run("out.join()"), "two:true:201:made,one:false:404:{\"a\":1}");
}

PAGE_TEST(Requests, FetchJsonAndErrors) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "globalThis.out = [];"
      "fetch('a').then((r) => r.json()).then((j) => out.push('json ' + j.k));"
      "fetch('b').then(() => out.push('resolved'), (e) => out.push('rejected ' + e.message));");
  env.run("__qvReply(1, { status: 200, body: '{\"k\":3}' }); __qvReply(2, { error: 'offline' });");
  EXPECT_EQ(env.run("out.sort().join()"), "json 3,rejected offline");
}

// Only an object value with an error rejects; a reply with no value (the
// answer to setting a description) resolves with it.
PAGE_TEST(Requests, ReplyValuesThatResolve) {
  EnvPage env;
  ENV_READY(env);
  // The loop counts i from 0 while request ids start at 1, so the reply to id 4 shows up as entry
  // 3. An empty error text is falsy and resolves with the object; 'no' rejects with that text as
  // the message.
  env.run(
      "globalThis.out = [];"
      "for (let i = 0; i < 6; i++) __qvAsk({ type: 'probe' }).then((v) => out.push(i + '=' + JSON.stringify(v)),"
      "  (e) => out.push(i + '!' + e.message));");
  env.run(
      "__qvReply(1); __qvReply(2, null); __qvReply(3, 'error'); __qvReply(4, { error: '' });"
      "__qvReply(5, { error: 'no' }); __qvReply(6, 0);");
  EXPECT_EQ(env.run("out.join(' ')"), "0=undefined 1=null 2=\"error\" 3={\"error\":\"\"} 4!no 5=0");
  EXPECT_TRUE(env.lines().empty());
  EXPECT_EQ(env.app.size(), 6u);
  EXPECT_EQ(env.app[5], "{\"type\":\"probe\",\"id\":6}");
}

PAGE_TEST(Requests, WithoutASinkNothingSettlesOrThrows) {
  EnvPage env("", false);
  ENV_READY(env);
  // Both fetch handlers add to settled, so a 0 below means the fetch neither resolved nor
  // rejected. The run yields 'quiet' only if none of the socket and peer calls before it threw.
  EXPECT_EQ(
      env.run("globalThis.settled = 0; fetch('x').then(() => settled++, () => settled++);"
              "const ws = new WebSocket('ws://x'); ws.send('a'); ws.close();"
              "const pc = new RTCPeerConnection(); pc.createDataChannel('d'); pc.createOffer(); pc.close(); 'quiet'"),
      "quiet");
  env.tickAt(100);
  EXPECT_EQ(env.run("settled"), "0");
  EXPECT_TRUE(env.lines().empty());
}

PAGE_TEST(Requests, WebSocket) {
  EnvPage env;
  ENV_READY(env);
  // Sockets are numbered from 1 in creation order, and the host names them by that number. The
  // send before the open event is dropped: the message list at the end has no 'too early'.
  env.run(
      "globalThis.out = []; const ws = new WebSocket('wss://h/p');"
      "ws.onopen = (e) => out.push('open ' + JSON.stringify(e) + ' ' + ws.readyState);"
      "ws.onmessage = (e) => out.push('message ' + e.data);"
      "ws.onclose = () => out.push('close ' + ws.readyState);"
      "const other = new WebSocket('ws://two');"
      "ws.send('too early');");
  EXPECT_EQ(env.run("[ws.url, ws.readyState, WebSocket.OPEN].join()"), "wss://h/p,0,1");
  env.run("__qvWs(1, 'open'); ws.send('hi'); __qvWs(1, 'message', 'back'); __qvWs(9, 'open');");
  // The first close moves the state to 2 and sends one ws-close; the second close and the late
  // send add nothing. State 3 waits for the host's 'closed', after which messages are dropped.
  EXPECT_EQ(env.run("ws.close(); const after = ws.readyState; ws.close(); ws.send('late'); after"), "2");
  env.run("__qvWs(1, 'closed'); __qvWs(1, 'message', 'ghost');");
  EXPECT_EQ(env.run("out.join('|')"), "open {} 1|message back|close 3");
  EXPECT_EQ(env.app, (std::vector<std::string>{"{\"type\":\"ws-open\",\"ws\":1,\"url\":\"wss://h/p\"}",
                                               "{\"type\":\"ws-open\",\"ws\":2,\"url\":\"ws://two\"}",
                                               "{\"type\":\"ws-send\",\"ws\":1,\"data\":\"hi\"}",
                                               "{\"type\":\"ws-close\",\"ws\":1}"}));
}

PAGE_TEST(Requests, HookHandlersRunUnderTheGuard) {
  EnvPage env;
  ENV_READY(env);
  env.run("const ws = new WebSocket('x'); ws.onopen = () => { throw new Error('handler'); };");
  // The state changes to 1 even though the handler throws, and the exception ends as one logged
  // line instead of reaching the script that called the hook.
  EXPECT_EQ(env.run("__qvWs(1, 'open'); ws.readyState"), "1");
  EXPECT_EQ(env.linesStarting("error: Error: handler").size(), 1u);
}

PAGE_TEST(Requests, PeerConnection) {
  EnvPage env;
  ENV_READY(env);
  // A single url is wrapped into an array, and username is left out for the server that has none.
  // Messages that expect a reply carry an id; rtc-new, rtc-dc and rtc-send do not.
  env.run(
      "globalThis.out = [];"
      "const pc = new RTCPeerConnection({ iceServers: [{ urls: 'stun:a' }, { urls: ['turn:b', 'turn:c'],"
      "  username: 'u' }] });"
      "pc.onconnectionstatechange = () => out.push('state ' + pc.connectionState);"
      "pc.onicegatheringstatechange = () => out.push('ice ' + pc.iceGatheringState);"
      "const dc = pc.createDataChannel('chat');"
      "dc.onopen = () => out.push('dc open'); dc.onmessage = (e) => out.push('dc ' + e.data);"
      "dc.onclose = () => out.push('dc close');"
      "dc.send('early');"
      "pc.createOffer().then((d) => out.push('offer ' + d.sdp));"
      "pc.setLocalDescription({ type: 'answer', sdp: 'L' }).then((v) => out.push('local ' + v));"
      "pc.setRemoteDescription({ type: 'offer', sdp: 'R' }).then((v) => out.push('remote ' + v));");
  EXPECT_EQ(env.run("[pc.connectionState, pc.iceGatheringState, pc.localDescription.sdp, pc.remoteDescription.type,"
                    " dc.label, dc.readyState].join()"),
            "new,gathering,L,offer,chat,connecting");
  env.run("__qvReply(1, { type: 'offer', sdp: 'O' }); __qvReply(2); __qvReply(3);");
  // 'gathered' swaps the sdp L for G but keeps the type answer. The repeated 'connected' is no
  // change, so the handler runs once for the two.
  env.run(
      "__qvRtc(1, 'gathered', 'G'); __qvRtc(1, 'state', 'connected'); __qvRtc(1, 'state', 'connected');"
      "__qvRtc(1, 'open'); dc.send('hello'); __qvRtc(1, 'message', 'm');");
  EXPECT_EQ(env.run("[pc.localDescription.type, pc.localDescription.sdp, pc.iceGatheringState].join()"),
            "answer,G,complete");
  // Closing twice sends one rtc-close and runs each handler once, the connection's before the
  // channel's.
  env.run("pc.close(); pc.close(); dc.send('late');");
  EXPECT_EQ(env.run("[pc.connectionState, dc.readyState].join()"), "closed,closed");
  EXPECT_EQ(env.run("out.join('|')"),
            "offer O|local undefined|remote undefined|ice complete|state connected|dc open|dc m|state closed|dc close");
  EXPECT_EQ(env.app,
            (std::vector<std::string>{
                "{\"type\":\"rtc-new\",\"pc\":1,\"ice\":[{\"urls\":[\"stun:a\"]},"
                "{\"urls\":[\"turn:b\",\"turn:c\"],\"username\":\"u\"}]}",
                "{\"type\":\"rtc-dc\",\"pc\":1,\"label\":\"chat\"}", "{\"type\":\"rtc-offer\",\"pc\":1,\"id\":1}",
                "{\"type\":\"rtc-local\",\"pc\":1,\"kind\":\"answer\",\"sdp\":\"L\",\"id\":2}",
                "{\"type\":\"rtc-remote\",\"pc\":1,\"kind\":\"offer\",\"sdp\":\"R\",\"id\":3}",
                "{\"type\":\"rtc-send\",\"pc\":1,\"data\":\"hello\"}", "{\"type\":\"rtc-close\",\"pc\":1}"}));
}

PAGE_TEST(Requests, HostClosesThePeer) {
  EnvPage env;
  ENV_READY(env);
  // The host's 'failed' state closes the data channel as well and runs its onclose handler once.
  env.run(
      "globalThis.out = []; const pc = new RTCPeerConnection(); const dc = pc.createDataChannel('x');"
      "dc.onclose = () => out.push('dc close'); __qvRtc(1, 'open'); __qvRtc(1, 'state', 'failed');"
      "__qvRtc(1, 'message', 'ghost');");
  EXPECT_EQ(env.run("[out.join(), pc.connectionState, dc.readyState].join('|')"), "dc close|failed|closed");
  // This peer is number 2 and has no data channel, so the channel events have nothing to act on
  // and its state stays new.
  EXPECT_EQ(
      env.run("const lone = new RTCPeerConnection(); __qvRtc(2, 'open'); __qvRtc(2, 'close'); lone.connectionState"),
      "new");
}
