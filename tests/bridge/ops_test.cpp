// Command traces: what each operation of a batch puts on the engine's command
// ring, read straight off the ring, and what it does to the core's maps.
#include <cmath>

#include "engine/QVAnalyser.h"
#include "engine/QVDelay.h"
#include "engine/QVRouting.h"
#include "engine/fft/QVConv.h"
#include "engine/fft/QVConvNode.h"
#include "tests/bridge/BridgeTest.h"

using qv::CmdKind;
using qvtest::Bridge;

namespace {

// Keeps only the kinds, in ring order, so one comparison checks both the number and the order of
// commands. Tests that go on to index cmds make that comparison with ASSERT_EQ, so a short list
// ends the test before anything reads past its end.
std::vector<CmdKind> kinds(const std::vector<qv::Cmd>& cmds) {
  std::vector<CmdKind> out;
  for (const qv::Cmd& c : cmds) out.push_back(c.kind);
  return out;
}

}  // namespace

PAGE_TEST(BridgeOps, BatchesThatAreNotListsOrHoldJunkAreSkipped) {
  Bridge b;
  // The string 'c' is the subtle case: it has a length and can be indexed like a list, yet it must
  // not be taken for a batch.
  for (const char* batch : {"undefined", "5", "'c'", "{}", "[]", "null"}) {
    SCOPED_TRACE(batch);
    EXPECT_TRUE(b.sent(batch).empty());
  }
  // Non-array elements and unknown names are skipped; the rest still runs.
  auto cmds = b.sent("[7, 'c', ['nope', 1], ['C', 2, 'gain'], ['c', 3, 'gain'], null]");
  // Operation names are case sensitive: 'C' matches nothing, so id 2 is never created and the map
  // below holds node 3 alone.
  EXPECT_EQ(kinds(cmds), std::vector<CmdKind>{CmdKind::Create});
  EXPECT_EQ(b.core.audioState->nodes.size(), 1u);
  EXPECT_NE(b.node(3), nullptr);
  EXPECT_EQ(b.run("__qv.audio()"), "undefined");
  EXPECT_EQ(b.run("__qv.audio([['c', 4, 'gain']])"), "undefined");
}

PAGE_TEST(BridgeOps, CreateSetsIdLayerAndKind) {
  Bridge b;
  struct Case {
    int id;
    const char* type;
    // A type that matches no name exactly, such as "wobble" or "Gain", still creates a node, of
    // kind Sink.
    qv::NodeKind kind;
    // The layer is the id divided by 0x100000: 3 * 0x100000 + 5 lies in layer 3. Layers up to 15
    // count; an id in the sixteenth, or a negative one, lands in layer 0.
    int layer;
  } cases[] = {
      {5, "gain", qv::NodeKind::Gain, 0},
      {3 * 0x100000 + 5, "osc", qv::NodeKind::Osc, 3},
      {-5, "dest", qv::NodeKind::Dest, 0},
      {16 * 0x100000 + 1, "biquad", qv::NodeKind::Biquad, 0},
      {15 * 0x100000 + 2, "conv", qv::NodeKind::Conv, 15},
      {6, "sink", qv::NodeKind::Sink, 0},
      {7, "wobble", qv::NodeKind::Sink, 0},
      {8, "Gain", qv::NodeKind::Sink, 0},
      {9, "an", qv::NodeKind::Analyser, 0},
      {10, "in", qv::NodeKind::Input, 0},
      {11, "iir", qv::NodeKind::IIR, 0},
      {12, "buf", qv::NodeKind::Buf, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto cmds = b.sent("[['c', " + std::to_string(c.id) + ", '" + c.type + "']]");
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].kind, CmdKind::Create);
    // The lookup uses the id just as the batch gave it, so the layer part belongs to the map's key
    // and is not stripped off.
    qv::Node* n = b.node(c.id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(cmds[0].node, n);
    EXPECT_EQ(n->kind, c.kind);
    EXPECT_EQ(n->id, c.id);
    EXPECT_EQ(n->layer, c.layer);
  }
}

PAGE_TEST(BridgeOps, CreateReadsExtraForDelaysAndChannels) {
  Bridge b;
  b.audio(
      "[['c', 1, 'delay'], ['c', 2, 'delay', 20], ['c', 3, 'delay', 0.5],"
      " ['c', 4, 'pick', 1.7], ['c', 5, 'place', 1], ['c', 6, 'pick', 0.5], ['c', 7, 'place', -3]]");
  // The extra value is the longest delay in seconds: a missing one gives 0.01, 20 is cut to 10,
  // and 0.5 passes unchanged.
  EXPECT_FLOAT_EQ(static_cast<qv::DelayNode*>(b.node(1))->delayTime->max, 0.01f);
  EXPECT_FLOAT_EQ(static_cast<qv::DelayNode*>(b.node(2))->delayTime->max, 10.0f);
  EXPECT_FLOAT_EQ(static_cast<qv::DelayNode*>(b.node(3))->delayTime->max, 0.5f);
  // 'pick' and 'place' share one node class and differ in the place flag. The channel loses its
  // fraction and does not go below 0: 1.7 gives 1, 0.5 gives 0 and -3 gives 0.
  struct Chan {
    int id;
    bool place;
    int index;
  } chans[] = {{4, false, 1}, {5, true, 1}, {6, false, 0}, {7, true, 0}};
  for (const Chan& c : chans) {
    auto* n = static_cast<qv::ChanNode*>(b.node(c.id));
    // The static_cast above checks nothing, so the kind has to be confirmed before fields of
    // ChanNode are read.
    ASSERT_EQ(n->kind, qv::NodeKind::Chan);
    EXPECT_EQ(n->place, c.place) << c.id;
    EXPECT_EQ(n->index, c.index) << c.id;
  }
}

PAGE_TEST(BridgeOps, ConnectionsNeedMappedNodesAndRealParameters) {
  Bridge b;
  b.audio("[['c', 1, 'osc'], ['c', 2, 'gain'], ['c', 3, 'biquad']]");
  qv::Node *osc = b.node(1), *gain = b.node(2), *bq = b.node(3);

  // Six operations give three commands. An unmapped id at either end sends nothing, and parameter
  // names match by case, so 'q' is dropped where 'Q' connects.
  auto cmds = b.sent(
      "[['k', 1, 2, 0, 0], ['k', 1, 99], ['k', 99, 2], ['kp', 1, 3, 'Q'], ['kp', 1, 3, 'q'],"
      " ['kp', 1, 2, 'gain']]");
  ASSERT_EQ(kinds(cmds), (std::vector<CmdKind>{CmdKind::Connect, CmdKind::ConnectParam, CmdKind::ConnectParam}));
  EXPECT_EQ(cmds[0].node, osc);
  EXPECT_EQ(cmds[0].dst, gain);
  EXPECT_EQ(cmds[0].param, nullptr);
  // A parameter connection carries both the destination node and the parameter found on it,
  // whereas the plain connection above leaves param null.
  EXPECT_EQ(cmds[1].dst, bq);
  EXPECT_EQ(cmds[1].param, bq->params[1]);  // "Q"
  EXPECT_EQ(cmds[2].param, gain->params[0]);
}

PAGE_TEST(BridgeOps, DisconnectVariants) {
  Bridge b;
  b.audio("[['c', 1, 'osc'], ['c', 2, 'gain']]");
  qv::Node *osc = b.node(1), *gain = b.node(2);
  // The destination is read as a whole number, so a missing one, NaN and 0.9 all become 0, which
  // means every destination, and a parameter name beside it is ignored. With a real destination,
  // an empty name, null and the words 'null' and 'undefined' mean no parameter. An unknown name
  // sends nothing rather than falling back to a plain disconnect.
  struct Case {
    const char* op;
    int kind;  // -1: nothing sent
    bool withParam;
  } cases[] = {
      {"['d', 1]", int(CmdKind::DisconnectAll), false},
      {"['d', 1, 0, '']", int(CmdKind::DisconnectAll), false},
      {"['d', 1, NaN, 'gain']", int(CmdKind::DisconnectAll), false},
      {"['d', 1, 0.9]", int(CmdKind::DisconnectAll), false},
      {"['d', 1, 2]", int(CmdKind::Disconnect), false},
      {"['d', 1, 2, '']", int(CmdKind::Disconnect), false},
      {"['d', 1, 2, null]", int(CmdKind::Disconnect), false},
      {"['d', 1, 2, 'null']", int(CmdKind::Disconnect), false},
      {"['d', 1, 2, 'undefined']", int(CmdKind::Disconnect), false},
      {"['d', 1, 2, 'gain']", int(CmdKind::DisconnectParam), true},
      {"['d', 1, 2, 'nope']", -1, false},
      {"['d', 99, 2]", -1, false},
      {"['d', 1, 99]", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    auto cmds = b.sent(std::string("[") + c.op + "]");
    if (c.kind < 0) {
      EXPECT_TRUE(cmds.empty());
      // Nothing was sent, so there is no cmds[0] for the checks below.
      continue;
    }
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(int(cmds[0].kind), c.kind);
    EXPECT_EQ(cmds[0].node, osc);
    EXPECT_EQ(cmds[0].dst, cmds[0].kind == CmdKind::DisconnectAll ? nullptr : gain);
    EXPECT_EQ(cmds[0].param, c.withParam ? gain->params[0] : nullptr);
  }
}

PAGE_TEST(BridgeOps, AutomationCarriesKindTimeValueAndTimeConstant) {
  Bridge b;
  b.audio("[['c', 1, 'gain']]");
  qv::Param* gain = b.node(1)->params[0];
  auto cmds = b.sent(
      "[['a', 1, 'gain', 1, 2.5, 0.75, 0.3], ['a', 1, 'gain', 3, 1, 0.5, 0], ['a', 1, 'gain', 3, 1, 0.5],"
      " ['a', 1, 'gain', 259, 1, 2], ['a', 1, 'gain', 0, 1, 1e39], ['a', 1, 'nope', 0, 1, 1],"
      " ['v', 1, 'gain', 0.25], ['v', 1, 'gain', -1e39], ['v', 1, 'gain', 'x'], ['x', 1, 'gain', 4]]");
  // Ten operations give seven commands. 1e39 is a finite double but exceeds the largest float,
  // about 3.4e38, so both operations holding such a value are dropped, as is the one naming an
  // unknown parameter.
  ASSERT_EQ(kinds(cmds),
            (std::vector<CmdKind>{CmdKind::Schedule, CmdKind::Schedule, CmdKind::Schedule, CmdKind::Schedule,
                                  CmdKind::SetValue, CmdKind::SetValue, CmdKind::Cancel}));
  for (const qv::Cmd& c : cmds) {
    EXPECT_EQ(c.param, gain);
    // The parameter pointer alone addresses these commands; node and dst stay null.
    EXPECT_EQ(c.node, nullptr);
    EXPECT_EQ(c.dst, nullptr);
  }
  EXPECT_EQ(cmds[0].eventKind, 1);
  EXPECT_DOUBLE_EQ(cmds[0].time, 2.5);
  // The target value travels as a float in fvalue, while value holds the time constant as a
  // double.
  EXPECT_FLOAT_EQ(cmds[0].fvalue, 0.75f);
  EXPECT_DOUBLE_EQ(cmds[0].value, 0.3);
  EXPECT_DOUBLE_EQ(cmds[1].value, 0.0001);  // a time constant of 0
  EXPECT_DOUBLE_EQ(cmds[2].value, 0.0001);  // and a missing one
  EXPECT_EQ(cmds[3].eventKind, 3);          // the low 8 bits of 259
  EXPECT_FLOAT_EQ(cmds[4].fvalue, 0.25f);
  EXPECT_FLOAT_EQ(cmds[5].fvalue, 0.0f);  // not a number: the default
  // A cancel uses only the time: the 4 goes there and fvalue keeps its zero.
  EXPECT_DOUBLE_EQ(cmds[6].time, 4);
  EXPECT_FLOAT_EQ(cmds[6].fvalue, 0.0f);
}

PAGE_TEST(BridgeOps, SourcesStartStopAndRelease) {
  Bridge b;
  b.audio("[['c', 1, 'osc']]");
  qv::Node* osc = b.node(1);
  // The numbers after the id fill time, value and duration in that order, each 0 when missing. A
  // duration of -1 is passed on as it is and so stays distinct from a missing one. Id 2 is not
  // mapped, so its start and release send nothing.
  auto cmds = b.sent("[['st', 1, 0.5, 0.25, -1], ['st', 1], ['sp', 1, 2], ['f', 1], ['st', 2, 1], ['f', 2]]");
  ASSERT_EQ(kinds(cmds), (std::vector<CmdKind>{CmdKind::Start, CmdKind::Start, CmdKind::Stop, CmdKind::Release}));
  for (const qv::Cmd& c : cmds) EXPECT_EQ(c.node, osc);
  EXPECT_DOUBLE_EQ(cmds[0].time, 0.5);
  EXPECT_DOUBLE_EQ(cmds[0].value, 0.25);
  EXPECT_DOUBLE_EQ(cmds[0].duration, -1);
  EXPECT_DOUBLE_EQ(cmds[1].time, 0);
  EXPECT_DOUBLE_EQ(cmds[1].duration, 0);
  EXPECT_DOUBLE_EQ(cmds[2].time, 2);
  EXPECT_EQ(b.node(1), osc);  // released, still mapped until reported dead
}

PAGE_TEST(BridgeOps, SettingsBecomeInternedPropertiesAndCommands) {
  Bridge b;
  b.audio("[['c', 1, 'biquad'], ['c', 2, 'conv'], ['c', 3, 'gain'], ['c', 4, 'shaper']]");
  auto cmds = b.sent(
      "[['s', 1, 'type', 'highpass'], ['s', 1, 'type', 'custom'], ['s', 3, 'loop', 1],"
      " ['s', 3, 'loopEnd', 0.5], ['s', 3, 'wobble', 3], ['s', 3, 'normalize', 0],"
      " ['s', 2, 'normalize', 0], ['s', 99, 'type', 'sine']]");
  // Eight operations give six commands: the convolver's 'normalize' and the setting for unmapped
  // id 99 send none.
  ASSERT_EQ(kinds(cmds), std::vector<CmdKind>(6, CmdKind::SetProp));
  // EXPECT_EQ on two char pointers compares addresses, so the command must hold the interned
  // string itself and not a copy; the next check compares the characters.
  EXPECT_EQ(cmds[0].name, qvcore::staticName("highpass"));
  EXPECT_STREQ(cmds[0].name, "highpass");
  EXPECT_DOUBLE_EQ(cmds[0].value, 0);
  // For 'type' the name field carries the chosen value, for other settings the property's own
  // name. Text outside the known set still sends a command, with an empty name: 'custom' here, and
  // 'wobble' below, which keeps its number 3.
  EXPECT_STREQ(cmds[1].name, "");
  EXPECT_STREQ(cmds[2].name, "loop");
  EXPECT_DOUBLE_EQ(cmds[2].value, 1);
  EXPECT_STREQ(cmds[3].name, "loopEnd");
  EXPECT_DOUBLE_EQ(cmds[3].value, 0.5);
  EXPECT_STREQ(cmds[4].name, "");
  EXPECT_DOUBLE_EQ(cmds[4].value, 3);
  EXPECT_STREQ(cmds[5].name, "normalize");
  EXPECT_EQ(cmds[5].node, b.node(3));
  // On a convolver "normalize" stays on this side.
  EXPECT_FALSE(static_cast<qv::ConvNode*>(b.node(2))->normalize);

  // A curve: int16 samples back to floats at the scale given.
  cmds = b.sent("[['s', 4, 'curve', '" + qvtest::pack16({-32767, 0, 32767}) + "', 0.5, 3]]");
  ASSERT_EQ(kinds(cmds), std::vector<CmdKind>{CmdKind::SetCurve});
  // The last argument is the sample count and the one before it the scale: -32767 / 32767 * 0.5
  // gives -0.5.
  ASSERT_EQ(cmds[0].curveLength, 3);
  EXPECT_FLOAT_EQ(cmds[0].curve[0], -0.5f);
  EXPECT_FLOAT_EQ(cmds[0].curve[1], 0.0f);
  EXPECT_FLOAT_EQ(cmds[0].curve[2], 0.5f);
}

PAGE_TEST(BridgeOps, BufferSettingCountsReferencesOnSourcesNotOnConvolvers) {
  Bridge b;
  b.audio("[['c', 1, 'buf'], ['c', 2, 'conv'], ['imp', 10, 4800, 48000, 2]]");
  qv::Buffer* buffer = b.buffer(10);
  ASSERT_NE(buffer, nullptr);
  // A new buffer starts with one reference, held by the map.
  EXPECT_EQ(buffer->refcount, 1);

  auto cmds = b.sent("[['s', 1, 'buffer', 10], ['s', 2, 'buffer', 10], ['s', 1, 'buffer', 11]]");
  // Buffer 11 does not exist, so the third setting sends nothing. The convolver receives a
  // ConvState built from the buffer instead of the buffer itself, which is why it adds no
  // reference.
  ASSERT_EQ(kinds(cmds), (std::vector<CmdKind>{CmdKind::SetBuffer, CmdKind::SetConv}));
  EXPECT_EQ(cmds[0].buffer, buffer);
  EXPECT_EQ(buffer->refcount, 2);  // the map's and the source's
  auto* state = static_cast<qv::ConvState*>(cmds[1].object);
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->loaded());
  // 4800 / 512 is 9.375, rounded up so that the tail of the impulse is kept.
  EXPECT_EQ(state->left.parts, 10);  // 4800 frames in 512-frame partitions
}

PAGE_TEST(BridgeOps, Buffer16DecodesChannelsAtTheirScales) {
  Bridge b;
  // Four samples serve both directions: buffer 1 asks for three frames and drops the last sample,
  // buffer 2 asks for six and is padded.
  const std::string left = qvtest::pack16({32767, -32767, 16384, 100});
  b.audio("[['b', 1, 2, 3, 44100, ['" + left + "'], [0.5]], ['b', 2, 1, 6, 0, ['" + left +
          "']],"
          " ['b', 3, 5, 0, -1, []], ['b', 4, 1, 2, 8000, 'not a list']]");
  qv::Buffer* one = b.buffer(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->channels, 2);
  EXPECT_EQ(one->frames, 3);
  EXPECT_DOUBLE_EQ(one->sampleRate, 44100);
  EXPECT_EQ(one->refcount, 1);
  ASSERT_EQ(one->data[0].size(), 3u);
  EXPECT_FLOAT_EQ(one->data[0][0], 0.5f);
  EXPECT_FLOAT_EQ(one->data[0][1], -0.5f);
  // About 0.25: the sample is first divided by 32767 and then multiplied by the channel's scale.
  EXPECT_FLOAT_EQ(one->data[0][2], float(16384.0 / 32767.0 * 0.5));
  EXPECT_EQ(one->data[1], std::vector<float>(3, 0.0f));  // no text for it: silent

  qv::Buffer* two = b.buffer(2);  // scale 1 by default; padded with zeros
  // A rate of 0 is replaced by 48000.
  EXPECT_DOUBLE_EQ(two->sampleRate, 48000);
  // A mono buffer leaves its second channel empty, unlike a stereo one without text, whose second
  // channel is filled with zeros.
  EXPECT_TRUE(two->data[1].empty());
  ASSERT_EQ(two->data[0].size(), 6u);
  EXPECT_FLOAT_EQ(two->data[0][0], 1.0f);
  EXPECT_FLOAT_EQ(two->data[0][3], float(100.0 / 32767.0));
  EXPECT_FLOAT_EQ(two->data[0][4], 0.0f);

  qv::Buffer* three = b.buffer(3);  // frames 0 give one frame
  // Five channels are cut to two.
  EXPECT_EQ(three->channels, 2);
  EXPECT_EQ(three->frames, 1);
  EXPECT_EQ(b.buffer(4)->data[0], std::vector<float>(2, 0.0f));
  EXPECT_TRUE(b.trace().empty());  // buffers send nothing
}

PAGE_TEST(BridgeOps, BufferFloatCopiesFloat32ArraysBitForBit) {
  Bridge b;
  b.run(
      "globalThis.f = new Float32Array([1, -2, 3.5, NaN, 5]);"
      "globalThis.whole = new Float32Array([9, 8, 7, 6, 5, 4]);");
  b.audio(
      "[['bf', 1, 2, 4, 22050, [f, whole.subarray(2)]], ['bf', 2, 1, 8, 0, [f]],"
      " ['bf', 3, 2, 3, 0, [new Float64Array([1, 2, 3]), 'x']], ['bf', 4, 1, 3, 0, 7]]");
  qv::Buffer* one = b.buffer(1);
  EXPECT_DOUBLE_EQ(one->sampleRate, 22050);
  // The array holds five values but the buffer four frames, so the 5 is dropped.
  ASSERT_EQ(one->data[0].size(), 4u);
  EXPECT_FLOAT_EQ(one->data[0][2], 3.5f);
  EXPECT_TRUE(std::isnan(one->data[0][3]));  // bit for bit
  // subarray(2) begins 8 bytes into its ArrayBuffer. Copying must start at that offset, or the
  // channel would begin with 9 and 8.
  EXPECT_EQ(one->data[1], (std::vector<float>{7, 6, 5, 4}));
  ASSERT_EQ(b.buffer(2)->data[0].size(), 8u);  // a longer buffer than the array: the rest silent
  EXPECT_FLOAT_EQ(b.buffer(2)->data[0][4], 5.0f);
  EXPECT_FLOAT_EQ(b.buffer(2)->data[0][5], 0.0f);
  // Only Float32Array is copied. A Float64Array is not converted; like a string, or a 7 in place
  // of the list, it leaves silence of the full length.
  EXPECT_EQ(b.buffer(3)->data[0], std::vector<float>(3, 0.0f));
  EXPECT_EQ(b.buffer(3)->data[1], std::vector<float>(3, 0.0f));
  EXPECT_EQ(b.buffer(4)->data[0], std::vector<float>(3, 0.0f));
  // A detached buffer holds nothing any more: the channel stays silent.
  b.run("globalThis.gone = new Float32Array([1, 2]); gone.buffer.transfer();");
  // Confirms that transfer() really detached the array; without that the check below would prove
  // nothing.
  ASSERT_EQ(b.run("gone.length"), "0");
  // So does an array whose resizable buffer shrank below it.
  b.run(
      "globalThis.rab = new ArrayBuffer(16, { maxByteLength: 32 });"
      "globalThis.out = new Float32Array(rab, 8, 2); out.fill(3); rab.resize(4);");
  // `out` covers bytes 8 to 16 of a buffer now 4 bytes long. It was filled with 3 beforehand, so a
  // read of stale memory could show up as something other than zeros.
  b.audio("[['bf', 5, 2, 2, 0, [gone, out]]]");
  EXPECT_EQ(b.buffer(5)->data[0], std::vector<float>(2, 0.0f));
  EXPECT_EQ(b.buffer(5)->data[1], std::vector<float>(2, 0.0f));
}

PAGE_TEST(BridgeOps, SizesBeyondTheLimitAreRefusedBeforeAllocating) {
  Bridge b;
  const std::string big = std::to_string(qvcore::kMaxFrames + 1);
  b.audio("[['b', 1, 2, " + big + ", 48000, []], ['bf', 2, 2, 2147483647, 48000, []], ['imp', 3, " + big +
          ", 48000, 2], ['b', 4, 1, 1e300, 48000, []]]");
  EXPECT_TRUE(b.core.audioState->buffers.empty());
  // One line is logged for each refused operation, so a refusal does not stop the rest of the
  // batch. That includes 1e300, which no integer type could hold.
  EXPECT_EQ(b.page.lines.size(), 4u);
  EXPECT_NE(b.page.lines[0].find("too long"), std::string::npos);
  // The limit itself is allowed.
  b.audio("[['b', 5, 1, " + std::to_string(qvcore::kMaxFrames) + ", 48000, []]]");
  // The comparison is strict: kMaxFrames passes and kMaxFrames + 1 does not.
  ASSERT_NE(b.buffer(5), nullptr);
  EXPECT_EQ(b.buffer(5)->frames, qvcore::kMaxFrames);
}

PAGE_TEST(BridgeOps, ImpulseIsTheSameForTheSameIdAndReplacesTheEntry) {
  Bridge b;
  // The source takes the buffer before the entry is replaced. Its reference keeps `first` alive,
  // so the pointer can still be read later and the new buffer cannot reuse its address.
  b.audio("[['c', 1, 'buf'], ['imp', 7, 2400, 48000, 2.4], ['s', 1, 'buffer', 7]]");
  qv::Buffer* first = b.buffer(7);
  ASSERT_EQ(first->refcount, 2);
  b.audio("[['imp', 7, 2400, 48000, 2.4]]");
  qv::Buffer* second = b.buffer(7);
  ASSERT_NE(second, first);
  EXPECT_EQ(first->refcount, 1);  // lost the map's reference, the source keeps it
  EXPECT_EQ(second->refcount, 1);
  EXPECT_EQ(first->channels, 2);
  // The noise depends on the id and the arguments, not on earlier calls, so repeating the
  // operation gives the same samples.
  EXPECT_EQ(first->data[0], second->data[0]);
  EXPECT_EQ(first->data[1], second->data[1]);
  EXPECT_NE(first->data[0], first->data[1]);  // the generator runs on into channel 1

  b.audio("[['imp', 8, 2400, 48000, 2.4], ['imp', 9, 0, 0]]");
  EXPECT_NE(b.buffer(8)->data[0], first->data[0]);  // another id, other noise
  // Zero frames become one frame, and a zero rate becomes 48000.
  EXPECT_EQ(b.buffer(9)->frames, 1);
  EXPECT_DOUBLE_EQ(b.buffer(9)->sampleRate, 48000);
}

PAGE_TEST(BridgeOps, WaveAndIIRNeedTheirKindAndSaneLists) {
  Bridge b;
  b.audio("[['c', 1, 'osc'], ['c', 2, 'gain'], ['c', 3, 'iir']]");
  auto cmds = b.sent(
      "[['pw', 2, [0, 1], [0, 0], true], ['pw', 1, [0], [0], true], ['pw', 1, [0, 1], [0, 0]],"
      " ['pw', 1, new Array(2000).fill(0.5), [0, 1], false],"
      " ['iir', 3, new Array(21).fill(1), [1]], ['iir', 3, [1], [0, 1]], ['iir', 3, [1], 'x'], ['iir', 3, [], [1]],"
      " ['iir', 2, [1], [1]], ['iir', 3, [1, 2], [2, 1]]]");
  // Ten operations give two commands. Dropped are waves for a gain, with one-entry lists or
  // without the fifth element, and filters with 21 coefficients, a first feedback coefficient of
  // 0, an empty or non-list argument, or a node of another kind.
  ASSERT_EQ(kinds(cmds), (std::vector<CmdKind>{CmdKind::SetWave, CmdKind::SetIIR}));
  // The command carries its object without its concrete type. dynamic_cast checks the real type
  // and gives null on a mismatch, which the next line catches.
  auto* wave = dynamic_cast<qv::WaveTable*>(static_cast<qv::Owned*>(cmds[0].object));
  ASSERT_NE(wave, nullptr);
  // Entry 0 is the constant term, so 1024 entries reach harmonic 1023.
  EXPECT_EQ(wave->harmonics.front(), 1023);  // only the first 1024 entries count
  auto* iir = dynamic_cast<qv::IIRCoefs*>(static_cast<qv::Owned*>(cmds[1].object));
  ASSERT_NE(iir, nullptr);
  // Both lists are divided by the first feedback coefficient, 2: [1, 2] becomes [0.5, 1] and [2,
  // 1] becomes [1, 0.5].
  EXPECT_EQ(iir->feedforward, (std::vector<double>{0.5, 1}));
  EXPECT_EQ(iir->feedback, (std::vector<double>{1, 0.5}));
}

PAGE_TEST(BridgeOps, WatchOnlyAnalysers) {
  Bridge b;
  b.audio("[['c', 1, 'an'], ['c', 2, 'gain']]");
  auto cmds = b.sent("[['aw', 2], ['aw', 9], ['aw', 1]]");
  // The gain and the unmapped id 9 neither send a command nor enter the watched map.
  ASSERT_EQ(kinds(cmds), std::vector<CmdKind>{CmdKind::Watch});
  EXPECT_EQ(cmds[0].node, b.node(1));
  ASSERT_EQ(b.core.audioState->watched.size(), 1u);
  // The watched map uses the node's id as its key and points to the same node as the nodes map.
  EXPECT_EQ(static_cast<qv::Node*>(b.core.audioState->watched.at(1)), b.node(1));
}

PAGE_TEST(BridgeOps, ResetEmptiesTheMapsOfItsLayer) {
  Bridge b;
  // The first id of layer 3. Buffer ids are divided into layers in the same way, so each of the
  // three maps starts with one entry in layer 0 and one in layer 3.
  const int l3 = 3 * 0x100000;
  b.audio("[['c', 1, 'an'], ['aw', 1], ['c', " + std::to_string(l3 + 1) + ", 'an'], ['aw', " + std::to_string(l3 + 1) +
          "], ['imp', 2, 10, 0], ['imp', " + std::to_string(l3 + 2) + ", 10, 0]]");
  ASSERT_EQ(b.core.audioState->nodes.size(), 2u);

  auto cmds = b.sent("[['reset', 3]]");
  ASSERT_EQ(kinds(cmds), std::vector<CmdKind>{CmdKind::ResetLayer});
  EXPECT_DOUBLE_EQ(cmds[0].value, 3);
  EXPECT_EQ(b.core.audioState->nodes.size(), 1u);
  // The watched entry must go together with its node, or it would point to a node the map has
  // given up.
  EXPECT_EQ(b.core.audioState->watched.size(), 1u);
  EXPECT_EQ(b.core.audioState->buffers.size(), 1u);
  EXPECT_NE(b.node(1), nullptr);

  cmds = b.sent("[['reset']]");
  ASSERT_EQ(kinds(cmds), std::vector<CmdKind>{CmdKind::ResetLayer});
  // A missing layer is sent as -1, meaning all layers, which keeps it distinct from a reset of
  // layer 0.
  EXPECT_DOUBLE_EQ(cmds[0].value, -1);
  EXPECT_TRUE(b.core.audioState->nodes.empty());
  EXPECT_TRUE(b.core.audioState->watched.empty());
  EXPECT_TRUE(b.core.audioState->buffers.empty());
}

PAGE_TEST(BridgeOps, RunCarriesSwitchAndLayer) {
  Bridge b;
  // The switch goes to fvalue and the layer to value. Unlike in a reset, a missing layer means 0
  // here, and a switch that is not a number counts as 0.
  auto cmds = b.sent("[['run', 0, 4], ['run', 1], ['run', 'x', 2]]");
  ASSERT_EQ(kinds(cmds), std::vector<CmdKind>(3, CmdKind::RunLayer));
  EXPECT_FLOAT_EQ(cmds[0].fvalue, 0);
  EXPECT_DOUBLE_EQ(cmds[0].value, 4);
  EXPECT_FLOAT_EQ(cmds[1].fvalue, 1);
  EXPECT_DOUBLE_EQ(cmds[1].value, 0);
  EXPECT_FLOAT_EQ(cmds[2].fvalue, 0);
  EXPECT_DOUBLE_EQ(cmds[2].value, 2);
}

PAGE_TEST(BridgeOps, ThrowingConversionsUseDefaultsAndLeaveNothingPending) {
  Bridge b;
  b.audio("[['c', 1, 'gain']]");
  // The throwing valueOf neither drops its own operation, which goes out with the default 0, nor
  // stops the one after it.
  auto cmds = b.sent("[['v', 1, 'gain', { valueOf() { throw new Error('boom'); } }], ['v', 1, 'gain', 0.5]]");
  ASSERT_EQ(kinds(cmds), std::vector<CmdKind>(2, CmdKind::SetValue));
  EXPECT_FLOAT_EQ(cmds[0].fvalue, 0);
  EXPECT_FLOAT_EQ(cmds[1].fvalue, 0.5f);
  // An exception left pending in the script engine could surface in the next evaluation; a plain
  // sum shows that none was.
  EXPECT_EQ(b.run("1 + 1"), "2");
  bool reported = false;
  for (const std::string& l : b.page.lines) reported |= l.find("boom") != std::string::npos;
  // The error is not swallowed: its message reaches the page's log.
  EXPECT_TRUE(reported);
}
