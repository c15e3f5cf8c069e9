// The shim's graph side over the real environment and the real bridge: which
// operations each Web Audio call posts, and what the bridge makes of them.
#include "tests/page-shim/ShimTest.h"

using qvtest::ShimPage;

namespace {

// A context (destination id 1) and a gain (id 2); their batch is forgotten.
void withGain(ShimPage& p) {
  ASSERT_EQ(p.bootError, "");
  // Nodes and buffers draw ids from one counter in the order they are made, so the next object a
  // test creates after this gets id 3. The expected operations below depend on that.
  p.run("globalThis.ac = new AudioContext(); globalThis.g = ac.createGain(); 1");
  p.batches();
}

}  // namespace

PAGE_TEST(ShimOps, ThreeParamChangesLeaveAsOneBatchInCallOrder) {
  ShimPage p;
  withGain(p);
  // The trace also holds the commands from the setup, so this count marks where the test's own
  // commands begin.
  const size_t before = p.trace().size();
  p.run("g.gain.value = 0.5; g.gain.setValueAtTime(0.25, 1); g.gain.setTargetAtTime(0.75, 2, 0.1); 1");
  // An "a" operation holds the node, the parameter, the kind of event, the time, the value and the
  // time constant. Time comes before value, the reverse of the page call: setValueAtTime(0.25, 1)
  // becomes 0,1,0.25,0. The kinds are 0 for set, 1 for linear ramp, 2 for exponential ramp and 3
  // for target.
  EXPECT_EQ(p.batches(), "[[\"v\",2,\"gain\",0.5],[\"a\",2,\"gain\",0,1,0.25,0],[\"a\",2,\"gain\",3,2,0.75,0.1]]");
  // The bridge found the engine's parameter by that name for every one.
  const std::vector<qv::Cmd> sent = p.trace();
  ASSERT_EQ(sent.size() - before, 3u);
  qv::Param* gain = p.node(2)->params[0];
  const qv::CmdKind kinds[] = {qv::CmdKind::SetValue, qv::CmdKind::Schedule, qv::CmdKind::Schedule};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[before + i].kind, kinds[i]) << i;
    EXPECT_EQ(sent[before + i].param, gain) << i;
  }
  EXPECT_EQ(p.run("g.gain.value"), "0.75");  // the last value set or scheduled
}

// A value curve has no operation of its own: it becomes a set at the first point and linear ramps
// to the others, spread evenly, so three points over 1 s from 2 land at 2, 2.5 and 3. Numeric
// strings are converted, while a value or time that is not a number drops the call. A time
// constant that is zero, tiny or not a number becomes 0.0001, and a cancel time of NaN becomes 0.
PAGE_TEST(ShimOps, AutomationCallsAndTheirOperations) {
  ShimPage p;
  withGain(p);
  const struct {
    const char* call;
    const char* ops;
  } cases[] = {
      {"g.gain.setValueCurveAtTime([0, 1, 0.5], 2, 1)",
       "[[\"a\",2,\"gain\",0,2,0,0],[\"a\",2,\"gain\",1,2.5,1,0],[\"a\",2,\"gain\",1,3,0.5,0]]"},
      {"g.gain.setValueCurveAtTime(new Float32Array([0.5]), 2, 1)", "[[\"a\",2,\"gain\",0,2,0.5,0]]"},
      {"g.gain.setValueCurveAtTime([], 2, 1)", ""},
      {"g.gain.setTargetAtTime(0.3, 1, 0)", "[[\"a\",2,\"gain\",3,1,0.3,0.0001]]"},
      {"g.gain.setTargetAtTime(0.3, 1, 0.00001)", "[[\"a\",2,\"gain\",3,1,0.3,0.0001]]"},
      {"g.gain.setTargetAtTime(0.3, 1, 'x')", "[[\"a\",2,\"gain\",3,1,0.3,0.0001]]"},
      {"g.gain.setTargetAtTime(NaN, 1, 0.1)", ""},
      {"g.gain.setTargetAtTime(0.3, NaN, 0.1)", ""},
      {"g.gain.linearRampToValueAtTime('z', 1)", ""},
      {"g.gain.value = NaN", ""},
      {"g.gain.value = '0.25'", "[[\"v\",2,\"gain\",0.25]]"},
      {"g.gain.exponentialRampToValueAtTime(2, 4)", "[[\"a\",2,\"gain\",2,4,2,0]]"},
      {"g.gain.cancelScheduledValues(NaN)", "[[\"x\",2,\"gain\",0]]"},
      {"g.gain.cancelAndHoldAtTime(3)", "[[\"x\",2,\"gain\",3]]"},
  };
  // Reading the batches also empties them, so each case sees only its own operations, while the
  // page's state carries over from case to case.
  for (const auto& c : cases) {
    p.run(std::string(c.call) + "; 1");
    EXPECT_EQ(p.batches(), c.ops) << c.call;
  }
  // Every method returns its parameter, for chaining.
  EXPECT_EQ(p.run("g.gain.setValueAtTime(1, 0).setTargetAtTime(0, 1, 1) === g.gain"), "true");
}

PAGE_TEST(ShimOps, DelayExtraAndRange) {
  ShimPage p;
  withGain(p);
  p.run(
      "globalThis.d1 = ac.createDelay(20); globalThis.d2 = ac.createDelay(); globalThis.d3 = ac.createDelay(0.001); 1");
  // The last field is the longest delay asked for, 1 when left out. The third node is asked for
  // with 0.01 although the page requested 0.001; its maxValue below still shows the page's number.
  EXPECT_EQ(p.batches(), "[[\"c\",3,\"delay\",20],[\"c\",4,\"delay\",1],[\"c\",5,\"delay\",0.01]]");
  EXPECT_EQ(
      p.run("[d1.delayTime.minValue, d1.delayTime.maxValue, d2.delayTime.maxValue, d3.delayTime.maxValue].join()"),
      "0,20,1,0.001");
  // The engine holds at most 10 s whatever the page asked for.
  ASSERT_NE(p.node(3), nullptr);
  EXPECT_FLOAT_EQ(p.node(3)->params[0]->max, 10.0f);
  EXPECT_FLOAT_EQ(p.node(4)->params[0]->max, 1.0f);
}

// Checks the same thirteen nodes from both sides: the operations and parameter names the page
// uses, then the node kinds and parameters the engine made for them. A name that differs between
// the two would leave page automation with no parameter to act on.
PAGE_TEST(ShimOps, FactoriesMakeTheEngineTypesWithTheEngineParameterNames) {
  ShimPage p;
  withGain(p);
  // Every parameter the page holds must be found by the bridge under its name.
  p.run(R"js(
    globalThis.made = [ac.createOscillator(), ac.createBufferSource(), ac.createBiquadFilter(),
      ac.createStereoPanner(), ac.createDelay(1), ac.createWaveShaper(), ac.createDynamicsCompressor(),
      ac.createConvolver(), ac.createAnalyser(), ac.createMediaStreamDestination(), ac.__qvInput(),
      ac.createIIRFilter([1], [1]), ac.createGain()];
    1)js");
  const std::string ops = p.batches();
  // The extra field of "c" is 0 here except for the delay's length. The IIR filter needs a second
  // operation for its coefficients, which follows its own creation.
  EXPECT_EQ(
      ops,
      "[[\"c\",3,\"osc\",0],[\"c\",4,\"buf\",0],[\"c\",5,\"biquad\",0],[\"c\",6,\"pan\",0],[\"c\",7,\"delay\",1],"
      "[\"c\",8,\"shaper\",0],[\"c\",9,\"comp\",0],[\"c\",10,\"conv\",0],[\"c\",11,\"an\",0],[\"c\",12,\"sink\",0],"
      "[\"c\",13,\"in\",0],[\"c\",14,\"iir\",0],[\"iir\",14,[1],[1]],[\"c\",15,\"gain\",0]]");
  const std::string params = p.run(R"js(
    made.map(n => Object.keys(n).filter(k => n[k] && n[k]._name !== undefined)
      .map(k => n[k]._name + ':' + n[k].defaultValue).join(' ')).join('|'))js");
  // Nodes are separated by bars. The empty sections are the shaper, convolver, analyser, stream
  // destination, input and IIR filter, which expose no parameters.
  EXPECT_EQ(params,
            "frequency:440 detune:0|playbackRate:1 detune:0|frequency:350 Q:1 gain:0 detune:0|pan:0|delayTime:0||"
            "threshold:-24 knee:30 ratio:12 attack:0.003 release:0.25||||||gain:1");
  // Must stay in the order of the page's made list, because entry i is compared with the node
  // whose id is 3 + i.
  const qv::NodeKind kinds[] = {qv::NodeKind::Osc,      qv::NodeKind::Buf,    qv::NodeKind::Biquad, qv::NodeKind::Pan,
                                qv::NodeKind::Delay,    qv::NodeKind::Shaper, qv::NodeKind::Comp,   qv::NodeKind::Conv,
                                qv::NodeKind::Analyser, qv::NodeKind::Sink,   qv::NodeKind::Input,  qv::NodeKind::IIR,
                                qv::NodeKind::Gain};
  for (int i = 0; i < 13; ++i) {
    qv::Node* n = p.node(3 + i);
    ASSERT_NE(n, nullptr) << i;
    EXPECT_EQ(n->kind, kinds[i]) << i;
  }
  // Each page parameter names an engine parameter of its node.
  const std::string names = p.run(R"js(
    made.map(n => Object.keys(n).filter(k => n[k] && n[k]._name !== undefined)
      .map(k => n._id + '/' + n[k]._name).join(' ')).filter(s => s).join(' '))js");
  size_t start = 0;
  // Walks a list such as "3/frequency 3/detune 4/playbackRate", splitting each item at the slash
  // into node id and parameter name. The last item ends at the string's size, so start then passes
  // the end and the loop stops.
  while (start < names.size()) {
    size_t end = names.find(' ', start);
    if (end == std::string::npos) end = names.size();
    const std::string item = names.substr(start, end - start);
    const int id = std::stoi(item.substr(0, item.find('/')));
    const std::string name = item.substr(item.find('/') + 1);
    bool found = false;
    for (qv::Param* prm : p.node(id)->params) found |= name == prm->name;
    EXPECT_TRUE(found) << item;
    start = end + 1;
  }
  // Members that only the page keeps, and the stream the device cannot make.
  EXPECT_EQ(p.run("[made[0].type, made[2].type, made[5].oversample, made[7].normalize, made[8].fftSize,"
                  " made[8].frequencyBinCount, made[9].stream, made[10].numberOfInputs, ac.destination.numberOfOutputs,"
                  " ac.destination.maxChannelCount, ac.__qvInput() === made[10]].join()"),
            "sine,lowpass,none,true,2048,1024,,0,0,2,true");
}

// The nodes made here get ids 3 to 8 in the order written: oscillator, biquad, buffer source,
// shaper, convolver, analyser.
PAGE_TEST(ShimOps, NodeSettingsAndTheirOperations) {
  ShimPage p;
  withGain(p);
  p.run(
      "globalThis.o = ac.createOscillator(); globalThis.bq = ac.createBiquadFilter(); globalThis.src = "
      "ac.createBufferSource(); globalThis.sh = ac.createWaveShaper(); globalThis.cv = ac.createConvolver(); "
      "globalThis.an = ac.createAnalyser(); 1");
  p.batches();
  // A plain object passed to setPeriodicWave falls back to a sine; only the result of
  // createPeriodicWave sends its tables, with NaN replaced by 0. A start without a duration sends
  // -1. The FFT size is held between 32 and 32768 but not rounded to a power of two: 1000 goes out
  // unchanged. A null buffer or an empty curve sends nothing.
  const struct {
    const char* call;
    const char* ops;
  } cases[] = {
      {"o.type = 'square'", "[[\"s\",3,\"type\",\"square\"]]"},
      {"o.setPeriodicWave({real: [0, 1], imag: [0, 0]})", "[[\"s\",3,\"type\",\"sine\"]]"},
      {"o.setPeriodicWave(ac.createPeriodicWave([0, 1, NaN], new Float32Array([0, 0.5, 2])))",
       "[[\"pw\",3,[0,1,0],[0,0.5,2],true]]"},
      {"o.setPeriodicWave(ac.createPeriodicWave([0, 1], [0, 0], {disableNormalization: true}))",
       "[[\"pw\",3,[0,1],[0,0],false]]"},
      {"bq.type = 'highpass'", "[[\"s\",4,\"type\",\"highpass\"]]"},
      {"src.loop = 'yes'", "[[\"s\",5,\"loop\",1]]"},
      {"src.loopStart = 'x'", "[[\"s\",5,\"loopStart\",0]]"},
      {"src.loopEnd = 0.5", "[[\"s\",5,\"loopEnd\",0.5]]"},
      {"src.buffer = null", ""},
      {"src.start()", "[[\"st\",5,0,0,-1]]"},
      {"src.start(1, 0.5, 2)", "[[\"st\",5,1,0.5,2]]"},
      {"src.stop()", "[[\"sp\",5,0]]"},
      {"src.stop(3)", "[[\"sp\",5,3]]"},
      {"cv.normalize = 0", "[[\"s\",7,\"normalize\",0]]"},
      {"an.fftSize = 1000", "[[\"s\",8,\"fftSize\",1000]]"},
      {"an.fftSize = 8", "[[\"s\",8,\"fftSize\",32]]"},
      {"an.fftSize = 1e6", "[[\"s\",8,\"fftSize\",32768]]"},
      {"sh.curve = new Float32Array(0)", ""},
  };
  for (const auto& c : cases) {
    p.run(std::string(c.call) + "; 1");
    EXPECT_EQ(p.batches(), c.ops) << c.call;
  }
  // The state left after all the cases. The page keeps booleans where the operations carry 0 or 1,
  // and the type reads "custom" because a periodic wave was set after 'square'.
  EXPECT_EQ(p.run("[o.type, bq.type, src.loop, src.loopStart, src.loopEnd, cv.normalize, an.fftSize,"
                  " an.frequencyBinCount].join()"),
            "custom,highpass,true,0,0.5,false,32768,16384");
  // Wave tables are cut to 1024 entries, and a null table becomes an empty one.
  EXPECT_EQ(p.run("ac.createPeriodicWave(new Array(2000).fill(1), null).real.length + ',' + "
                  "ac.createPeriodicWave(new Array(2000).fill(1), null).imag.length"),
            "1024,0");

  // A curve is packed to 16 bits against its peak and decoded by the bridge.
  const size_t before = p.trace().size();
  p.run("sh.curve = new Float32Array([-0.5, 0, 0.25, 0.5]); 1");
  const std::string ops = p.batches();
  // A search from position 0 that returns 0 is a test for the prefix. The encoded text itself is
  // not compared; the operation must end with the peak, 0.5, and the number of points, 4.
  EXPECT_EQ(ops.rfind("[[\"s\",6,\"curve\",\"", 0), 0u) << ops;
  EXPECT_NE(ops.find("\",0.5,4]]"), std::string::npos) << ops;
  const std::vector<qv::Cmd> sent = p.trace();
  ASSERT_EQ(sent.size(), before + 1);
  const qv::Cmd& curve = sent.back();
  ASSERT_EQ(curve.kind, qv::CmdKind::SetCurve);
  ASSERT_EQ(curve.curveLength, 4);
  const float want[4] = {-0.5f, 0.0f, 0.25f, 0.5f};
  // The peak of 0.5 is spread over 32767 steps, so the tolerance is one step of the packed curve.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(curve.curve[i], want[i], 0.5 / 32767) << i;
}

PAGE_TEST(ShimOps, OneBufferOnTwoSourcesUploadsOnceAndAgainAfterCopyToChannel) {
  ShimPage p;
  withGain(p);
  p.run(R"js(
    globalThis.b = ac.createBuffer(1, 4, 48000);
    b.getChannelData(0).set([1, 2, 3, 4]);
    globalThis.s1 = ac.createBufferSource(); globalThis.s2 = ac.createBufferSource();
    s1.buffer = b; s2.buffer = b;
    1)js");
  // Creating a buffer sends nothing; the upload waits until a source first takes it. That is why
  // "bf" for id 3 comes after the creation of nodes 4 and 5, and before the operations that refer
  // to it.
  EXPECT_EQ(p.batches(),
            "[[\"c\",4,\"buf\",0],[\"c\",5,\"buf\",0],[\"bf\",3,1,4,48000,[F32(4)]],[\"s\",4,\"buffer\",3],"
            "[\"s\",5,\"buffer\",3]]");
  qv::Buffer* first = p.buffer(3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->frames, 4);
  EXPECT_EQ(first->data[0], std::vector<float>({1, 2, 3, 4}));
  EXPECT_EQ(first->refcount, 3);  // the map's and two SetBuffers'

  // Copying only what fits; the next use uploads again under the same id.
  p.run("b.copyToChannel(new Float32Array([9, 7, 7, 7]), 0, 1); s1.buffer = b; 1");
  // copyToChannel marks the buffer as changed, so its next use sends the samples before the "s"
  // operation. The second source is not told again.
  EXPECT_EQ(p.batches(), "[[\"bf\",3,1,4,48000,[F32(4)]],[\"s\",4,\"buffer\",3]]");
  qv::Buffer* second = p.buffer(3);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  // Writing from offset 1 leaves room for three of the four values, so the first sample stays 1
  // and the last 7 is dropped.
  EXPECT_EQ(second->data[0], std::vector<float>({1, 9, 7, 7}));
  EXPECT_EQ(first->refcount, 2);  // the map let go of the old one; the sources still hold it

  // Writes into getChannelData do not mark a change; copyFromChannel reads what fits.
  p.run("b.getChannelData(0)[0] = 5; s2.buffer = b; 1");
  EXPECT_EQ(p.batches(), "[[\"s\",5,\"buffer\",3]]");
  // Two samples remain from offset 2, so the third element of the target keeps its 0. The page's
  // own samples are read here, whatever was uploaded.
  EXPECT_EQ(p.run("const a = new Float32Array(3); b.copyFromChannel(a, 0, 2); Array.from(a).join()"), "7,7,0");
  EXPECT_EQ(p.run("[b.numberOfChannels, b.length, b.sampleRate, b.duration].join()"),
            "1,4,48000,0.00008333333333333333");
  // Zero channels and zero length are raised to 1, and the rate left out comes out as 48000.
  EXPECT_EQ(p.run("const z = ac.createBuffer(0, 0); [z.numberOfChannels, z.length, z.sampleRate].join()"), "1,1,48000");
}

PAGE_TEST(ShimOps, ImpulseIsMadeByTheEngineAtTheContextRate) {
  ShimPage p;
  withGain(p);
  p.run("globalThis.imp = ac.createImpulse(3.4, 2.4); globalThis.cv = ac.createConvolver(); cv.buffer = imp; 1");
  // The "imp" operation carries the id, the frames, the rate and the second argument: 3.4 s at
  // 48000 Hz is 163200 frames. Unlike an ordinary buffer it goes out when it is made, ahead of the
  // convolver that uses it.
  EXPECT_EQ(p.batches(), "[[\"imp\",3,163200,48000,2.4],[\"c\",4,\"conv\",0],[\"s\",4,\"buffer\",3]]");
  qv::Buffer* b = p.buffer(3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->channels, 2);
  EXPECT_EQ(b->frames, 163200);
  EXPECT_EQ(b->sampleRate, 48000);
  EXPECT_NE(b->data[0][0], 0.0f);  // the engine's noise, not the page's zeros
  EXPECT_EQ(p.run("[imp.numberOfChannels, imp.length, imp.sampleRate, imp.getChannelData(1)[0]].join()"),
            "2,163200,48000,0");
  // The second argument defaults to 2.4, and 0.5 s gives 24000 frames.
  p.run("globalThis.imp2 = ac.createImpulse(0.5); 1");
  EXPECT_EQ(p.batches(), "[[\"imp\",5,24000,48000,2.4]]");
}

PAGE_TEST(ShimOps, SplitterAndMergerRouteThroughPickAndPlaceNodes) {
  ShimPage p;
  withGain(p);
  p.run("globalThis.sp = ac.createChannelSplitter(2); globalThis.mg = ac.createChannelMerger(2); 1");
  // A splitter is one gain (3) feeding a "pick" node for each output (4 and 5). A merger is the
  // mirror image: a "place" node for each input (7 and 8) feeding one gain (6). In "k" the fields
  // are source, target, output and input.
  EXPECT_EQ(p.batches(),
            "[[\"c\",3,\"gain\",0],[\"c\",4,\"pick\",0],[\"k\",3,4,0,0],[\"c\",5,\"pick\",1],[\"k\",3,5,0,0],"
            "[\"c\",6,\"gain\",0],[\"c\",7,\"place\",0],[\"k\",7,6,0,0],[\"c\",8,\"place\",1],[\"k\",8,6,0,0]]");
  // A connection to a merger goes to the place node of the chosen input, and one from a splitter
  // leaves the pick node of the chosen output, so sp.connect(mg, 1, 0) links 5 to 7. Disconnecting
  // without an index must cover each inner node, hence two "d" operations. An index past the last
  // input or output sends nothing. The last field of "d" is the parameter name, empty for a node,
  // and a disconnect without a target sends id 0.
  const struct {
    const char* call;
    const char* ops;
  } cases[] = {
      {"g.connect(mg, 0, 3)", ""},
      {"g.connect(mg, 0, 1)", "[[\"k\",2,8,0,0]]"},
      {"g.disconnect(mg)", "[[\"d\",2,7,\"\"],[\"d\",2,8,\"\"]]"},
      {"g.connect(sp)", "[[\"k\",2,3,0,0]]"},
      {"g.disconnect(sp)", "[[\"d\",2,3,\"\"]]"},
      {"sp.connect(mg, 1, 0)", "[[\"k\",5,7,0,0]]"},
      {"sp.connect(g, 2)", ""},
      {"sp.disconnect(g)", "[[\"d\",4,2,\"\"],[\"d\",5,2,\"\"]]"},
      {"mg.connect(ac.destination)", "[[\"k\",6,1,0,0]]"},
      {"mg.disconnect(ac.destination)", "[[\"d\",6,1,\"\"]]"},
      {"g.connect(ac.destination, 1, 2)", "[[\"k\",2,1,1,2]]"},
      {"g.connect(sp.connect ? g.gain : null)", "[[\"kp\",2,2,\"gain\"]]"},
      {"g.disconnect(g.gain)", "[[\"d\",2,2,\"gain\"]]"},
      {"g.disconnect(ac.destination)", "[[\"d\",2,1,\"\"]]"},
      {"g.disconnect(0)", "[[\"d\",2,0,\"\"]]"},
      {"g.disconnect()", "[[\"d\",2,0,\"\"]]"},
      {"g.connect({})", ""},
  };
  for (const auto& c : cases) {
    p.run(std::string(c.call) + "; 1");
    EXPECT_EQ(p.batches(), c.ops) << c.call;
  }
  // The connect call returns its target so that calls can be chained, and a splitter made without
  // a count has 6 outputs.
  EXPECT_EQ(p.run("[g.connect(ac.destination) === ac.destination, sp.numberOfOutputs, mg.numberOfInputs,"
                  " ac.createChannelSplitter().numberOfOutputs].join()"),
            "true,2,2,6");
}

PAGE_TEST(ShimOps, SecondContextResetsTheLayerBeforeItsDestination) {
  ShimPage p;
  withGain(p);
  EXPECT_NE(p.node(2), nullptr);
  p.run("globalThis.ac2 = new AudioContext(); 1");
  // The reset must come first, or it would also remove the new destination. Ids go on counting
  // after it: the new destination is 3, not 1, so it cannot be mistaken for a node of the first
  // context.
  EXPECT_EQ(p.batches(), "[[\"reset\",0],[\"c\",3,\"dest\",0]]");
  EXPECT_EQ(p.node(2), nullptr);  // the bridge forgot the first context's nodes
  EXPECT_NE(p.node(3), nullptr);
  EXPECT_EQ(p.run("__qvCtx === ac2"), "true");
  p.run("ac2.suspend(); ac2.suspend(); ac2.resume(); ac2.resume(); ac2.close(); ac2.close(); 1");
  // Repeated suspend and resume calls send nothing new, since the state has not changed, but each
  // close sends a reset.
  EXPECT_EQ(p.batches(), "[[\"run\",0,0],[\"run\",1,0],[\"reset\",0],[\"reset\",0]]");
  EXPECT_EQ(p.run("ac2.state"), "closed");
}

// A reset (a second context, or close()) makes the bridge drop the layer's
// buffers. Each page buffer is sent again when next given to a node: its
// samples as before, an impulse as the same "imp", whose id makes the same
// noise. Before, both stayed marked as sent and played silence.
PAGE_TEST(ShimOps, BuffersAreSentAgainAfterAReset) {
  // Both ways of causing a reset. Each leaves the context to go on with in ac2, so the rest of the
  // loop is the same for a new context and for a closed one that is used again.
  for (const char* reset : {"globalThis.ac2 = new AudioContext()", "ac.close(); globalThis.ac2 = ac"}) {
    ShimPage p;
    withGain(p);
    p.run(R"js(
      globalThis.b = ac.createBuffer(1, 4, 48000);
      b.getChannelData(0).set([1, 2, 3, 4]);
      globalThis.imp = ac.createImpulse(0.01);
      const s = ac.createBufferSource(); s.buffer = b;
      const cv = ac.createConvolver(); cv.buffer = imp;
      1)js");
    const int bufferId = p.num("b._id"), impulseId = p.num("imp._id");
    ASSERT_NE(p.buffer(impulseId), nullptr);
    // A copy, because the reset below removes the engine's buffer; it is compared with the
    // regenerated noise at the end.
    const std::vector<float> noise = p.buffer(impulseId)->data[0];
    p.batches();
    p.run(std::string(reset) + "; 1");
    EXPECT_EQ(p.buffer(bufferId), nullptr) << reset;
    EXPECT_EQ(p.buffer(impulseId), nullptr) << reset;
    // Drops the reset's own operations, so the check below sees only what is sent again.
    p.batches();
    p.run(R"js(
      globalThis.s2 = ac2.createBufferSource(); s2.buffer = b;
      globalThis.cv2 = ac2.createConvolver(); cv2.buffer = imp;
      const s3 = ac2.createBufferSource(); s3.buffer = b;
      1)js");
    const std::string ids = std::to_string(bufferId) + " " + std::to_string(impulseId);
    // Two sources take the buffer after the reset, yet one "bf" is expected: the first use marks
    // it as sent again. The impulse keeps its length, 0.01 s at 48000 Hz being 480 frames.
    EXPECT_EQ(p.run("opsNamed('bf').concat(opsNamed('imp')).map(show).join()"),
              "[\"bf\"," + std::to_string(bufferId) + ",1,4,48000,[F32(4)]],[\"imp\"," + std::to_string(impulseId) +
                  ",480,48000,2.4]")
        << reset << " (ids " << ids << ")";
    qv::Buffer* again = p.buffer(bufferId);
    ASSERT_NE(again, nullptr) << reset;
    EXPECT_EQ(again->data[0], std::vector<float>({1, 2, 3, 4}));
    qv::Buffer* impulse = p.buffer(impulseId);
    ASSERT_NE(impulse, nullptr) << reset;
    EXPECT_EQ(impulse->data[0], noise) << reset;
  }
}

// Bad coefficients throw after the node has been created, so the test also follows that node until
// it is released. The response check uses [1, 1] over [2], where the leading feedback coefficient
// scales the result. At 12000 Hz, w is π/2, the magnitude about 0.7071 and the phase about −0.785.
// At 24000 Hz the magnitude is 0, so the phase there is not compared.
PAGE_TEST(ShimOps, IIRFilterChecksItsCoefficientsAndReportsItsResponse) {
  ShimPage p;
  withGain(p);
  EXPECT_EQ(
      p.run("let r; try { ac.createIIRFilter([1], [0]); r = 'made'; } catch (e) { r = e.name + '|' + e.message; } r"),
      "NotSupportedError|IIRFilter: bad coefficients");
  // The node was made, no coefficients were sent.
  const std::string first = p.batches();
  EXPECT_EQ(first.rfind("[[\"c\",3,\"iir\",0]]", 0), 0u) << first;
  // A coefficient operation would have the name before the id. The creation operation has them the
  // other way round and so does not match.
  EXPECT_EQ(first.find("\"iir\",3"), std::string::npos) << first;
  for (const char* bad : {"[[], [1]]", "[[1], []]", "[[1], [NaN]]"})
    EXPECT_EQ(p.run(std::string("let r; try { ac.createIIRFilter(...") + bad +
                    "); r = 'made'; } catch (e) { r = e.name; } r"),
              "NotSupportedError")
        << bad;
  ASSERT_NE(p.node(3), nullptr);
  // The node the constructor made is dropped with it and freed later.
  p.collect();
  // Reading the batches emptied them, so the earlier text is joined to the operations still held.
  // The free is found whether it left before or after the collection.
  const std::string freed = first + p.run("show(opsNamed('f'))");
  EXPECT_NE(freed.find("[\"f\",3]"), std::string::npos) << freed;
  bool released = false;
  for (const qv::Cmd& c : p.trace()) released |= c.kind == qv::CmdKind::Release && c.node == p.node(3);
  EXPECT_TRUE(released);

  // H(z) = (1 + z^-1) / 2 has |H| = |cos(w/2)| and phase −w/2.
  EXPECT_EQ(p.run(R"js(
    const f = ac.createIIRFilter([1, 1], [2]);
    const freqs = new Float32Array([0, 6000, 12000, 24000]);
    const mag = new Float32Array(4), phase = new Float32Array(4);
    f.getFrequencyResponse(freqs, mag, phase);
    const ok = Array.from(freqs).every((hz, i) => {
      const w = 2 * Math.PI * hz / 48000;
      return Math.abs(mag[i] - Math.abs(Math.cos(w / 2))) < 1e-6 && (hz === 24000 || Math.abs(phase[i] + w / 2) < 1e-6);
    });
    ok)js"),
            "true");
}

PAGE_TEST(ShimOps, EndedFiresOncePerLivingSource) {
  ShimPage p;
  withGain(p);
  // The source gets id 3 and the lost one id 4. The onended handler runs before the listeners, and
  // a listener that throws does not stop the next. The 'click' listener is not stored, so index 2
  // is the one that pushes 'removed'; it is removed although the type given is a different one.
  p.run(R"js(
    globalThis.heard = [];
    globalThis.src = ac.createBufferSource();
    src.onended = e => heard.push('on:' + (e.target === src) + ':' + e.type);
    const second = () => heard.push('second');
    src.addEventListener('ended', () => { throw new Error('swallowed'); });
    src.addEventListener('ended', second);
    src.addEventListener('click', () => heard.push('never'));
    src.addEventListener('ended', () => heard.push('removed'));
    src.removeEventListener('whatever', src._listeners[2]);
    (function () { const lost = ac.createBufferSource(); lost.onended = () => heard.push('lost'); lost.start(); })();
    src.start();
    1)js");
  // Both sources have no buffer: the engine ends them at once.
  p.collect();
  // The collection above has already let go of the second source, which nothing refers to once its
  // function returns, so its handler must stay silent.
  p.render(256);
  p.poll();
  p.poll();
  // Hands the page a made-up list with a source that has already ended, twice, one that is gone
  // and an id that was not given out. None of them may call a handler.
  p.run("__qvDeliver({qvwaIn: {ended: [3, 3, 4, 999]}}); 1");
  EXPECT_EQ(p.run("heard.join()"), "on:true:ended,second");
}

PAGE_TEST(ShimOps, LayerSilenceAndASecondLoad) {
  {
    // Ids and resets on the page's layer, which the bridge honours.
    ShimPage p(48000, "globalThis.QV_AU_LAYER = 3.7;");
    p.run("globalThis.ac = new AudioContext(); globalThis.g = ac.createGain(); new AudioContext(); 1");
    // Ids start at the layer times 0x100000, plus 1, which keeps layers apart. The 3.7 is cut to
    // 3, so the first id is 3145729, and the reset carries the same layer.
    const int first = 3 * 0x100000 + 1;
    EXPECT_EQ(p.batches(), "[[\"c\"," + std::to_string(first) + ",\"dest\",0],[\"c\"," + std::to_string(first + 1) +
                               ",\"gain\",0],[\"reset\",3],[\"c\"," + std::to_string(first + 2) + ",\"dest\",0]]");
    ASSERT_NE(p.node(first + 2), nullptr);
    EXPECT_EQ(p.node(first + 2)->layer, 3);
    EXPECT_EQ(p.node(first + 1), nullptr);
  }
  {
    ShimPage p(48000, "globalThis.QV_AU_LAYER = 99;");
    // A layer above the range is held at 15, giving 15728641 as the first id.
    EXPECT_EQ(p.run("new AudioContext().destination._id"), std::to_string(15 * 0x100000 + 1));
  }
  {
    // Silent: nothing reaches the engine.
    ShimPage p(48000, "globalThis.QV_AU_SILENT = 1;");
    p.run("const ac = new AudioContext(); ac.createGain().gain.value = 2; 1");
    EXPECT_EQ(p.batches(), "");
    EXPECT_TRUE(p.core.audioState->nodes.empty());
  }
  {
    // Loaded over another Web Audio: the shim leaves it alone.
    ShimPage p(48000, "globalThis.__qvWA = 'other'; globalThis.AudioContext = function Theirs() {};");
    // A __qvWA that is already set stops the shim before it defines anything, so
    // webkitAudioContext is undefined too.
    EXPECT_EQ(p.run("AudioContext.name + ',' + __qvWA + ',' + typeof webkitAudioContext"), "Theirs,other,undefined");
  }
  ShimPage p;
  EXPECT_EQ(p.run("[AudioContext === webkitAudioContext, __qvWA].join()"), "true,true");
}

PAGE_TEST(ShimOps, WithoutTheNativeObjectBuffersTravelAsSixteenBitText) {
  // The shim loads while __qv is hidden; the environment keeps its own hold
  // on it, so the batches still reach the bridge.
  ShimPage p(48000, "globalThis.hidden = globalThis.__qv; delete globalThis.__qv;");
  p.run("globalThis.__qv = hidden; 1");
  p.run(R"js(
    globalThis.ac = new AudioContext();
    globalThis.b = ac.createBuffer(2, 5, 44100);
    b.copyToChannel(new Float32Array([0.5, -0.25, 0, NaN, 0.125]), 0);
    b.copyToChannel(new Float32Array([0, 0, 0, 0, 0]), 1);
    globalThis.src = ac.createBufferSource();
    src.buffer = b;
    1)js");
  // The native object is back by now, yet createImpulse is still absent: the shim decides at load
  // time what it offers.
  EXPECT_EQ(p.run("typeof ac.createImpulse"), "undefined");
  const std::string ops = p.run("show(opsNamed('b').map(o => [o[1], o[2], o[3], o[4], o[6]]))");
  // Here the upload is "b" rather than "bf". Field 5, the encoded text, is left out of the
  // comparison; field 6 has one scale per channel, the peak 0.5 for the first and 1, not 0, for
  // the silent one. The buffer's id is 2 because only the destination was made before it.
  EXPECT_EQ(ops, "[[2,2,5,44100,[0.5,1]]]");
  qv::Buffer* buffer = p.buffer(2);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->channels, 2);
  EXPECT_EQ(buffer->frames, 5);
  EXPECT_EQ(buffer->sampleRate, 44100);
  const float want[5] = {0.5f, -0.25f, 0.0f, 0.0f, 0.125f};
  for (int i = 0; i < 5; ++i) {
    // Half a packing step at a peak of 0.5, the most that rounding can lose: 0.125 is 8191.75
    // steps, stored as 8192 and read back as about 0.1250038. The NaN sample is expected as 0.
    EXPECT_NEAR(buffer->data[0][size_t(i)], want[i], 0.5 / 32767 * 0.5) << i;
    EXPECT_EQ(buffer->data[1][size_t(i)], 0.0f) << i;
  }
}
