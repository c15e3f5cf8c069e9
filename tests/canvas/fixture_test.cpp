// Whole pictures compared with PNG fixtures under tests/canvas/fixtures/
// (rewrite them with QV_UPDATE_FIXTURES=1 after a deliberate change, and
// look at them before committing).
#include "tests/canvas/CanvasTest.h"

using qvcanvas::Screen;

namespace {

// Runs one script on a 240 by 120 canvas, reachable in the script as g, and hands the finished
// bitmap to expectFixture under the given name. Each call makes its own Screen, so no state or
// canvas id carries over from one picture to the next.
void drawAndCompare(const char* name, const std::string& script) {
  Screen s;
  // The appended 'drawn' is the result only if the script ran to its end. If it throws, the
  // assertion returns from here and no half-drawn picture is compared.
  ASSERT_EQ(s.run("globalThis.g = ctx(__qv.canvas(240, 120));" + script + "; 'drawn'"), "drawn");
  // Ids count from one, so 1 is the canvas made above even when the script creates more.
  qvcanvas::expectFixture(s.canvas(1).surface, name);
}

}  // namespace

// Paths under transforms and save/restore, strokes with caps, joins and
// dashes, arcs, arcTo, ellipses, round rectangles and an even-odd star.
CANVAS_TEST(Fixtures, Paths) {
  // The first rectangle is added under the rotation and the second after restore, yet one fill
  // paints both: points are transformed as they are added, and restore leaves the path alone. The
  // star steps 144 degrees per point, so its edges cross and the even-odd fill leaves the middle
  // empty.
  drawAndCompare("paths", R"JS(
    g.fillStyle('#102030'); g.fillRect(0, 0, 240, 120);
    g.fillStyle('#e0a030'); g.save(); g.translate(20, 20); g.rotate(0.3); g.rect(0, 0, 30, 20); g.restore();
    g.rect(5, 70, 20, 20); g.fill();
    g.beginPath(); g.strokeStyle('#ffffff'); g.lineWidth(6); g.lineJoin('round'); g.lineCap('round');
    g.moveTo(70, 20); g.lineTo(90, 50); g.lineTo(110, 20); g.stroke();
    g.beginPath(); g.lineJoin('miter'); g.lineCap('square'); g.strokeStyle('#40c0ff');
    g.moveTo(70, 70); g.lineTo(90, 100); g.lineTo(110, 70); g.stroke();
    g.beginPath(); g.lineWidth(2); g.lineCap('butt'); g.setLineDash([6, 3]); g.strokeStyle('#ff6060');
    g.arc(150, 35, 20, 0, Math.PI * 1.5, 0); g.stroke(); g.setLineDash([]);
    g.beginPath(); g.strokeStyle('#a0ff80'); g.moveTo(130, 70); g.arcTo(180, 70, 180, 110, 15); g.lineTo(180, 110);
    g.stroke();
    g.beginPath(); g.fillStyle('rgba(200, 120, 255, 0.7)');
    g.ellipse(215, 35, 18, 10, 0.5, 0, Math.PI * 2, 0); g.fill();
    g.beginPath(); g.roundRect(195, 60, 35, 25, 8); g.fill();
    g.beginPath(); g.fillStyle('#ffd000');
    for (let i = 0; i < 5; i++) { const a = -Math.PI / 2 + i * 4 * Math.PI / 5;
      g.lineTo(215 + 12 * Math.cos(a), 102 + 12 * Math.sin(a)); }
    g.closePath(); g.fill(1);
  )JS");
}

// Linear and radial gradients, a repeating pattern, composite operators,
// global alpha, a clip and a canvas drawn onto itself.
CANVAS_TEST(Fixtures, Paints) {
  // The small checkered canvas gets id 2, which the pattern style names. The restore must come
  // before the operator squares: the clip ends at x = 145 and they start at x = 160. Each pair
  // spans 22 pixels at steps of 26 and 28, so pairs never overlap.
  drawAndCompare("paints", R"JS(
    g.fillStyle(0, [0, 0, 240, 0], [0, '#203060', 0.5, '#60a0ff', 1, '#ffffff']); g.fillRect(0, 0, 240, 60);
    g.fillStyle(1, [50, 90, 0, 50, 90, 28], [0, '#ffff80', 1, 'rgba(255, 80, 0, 0)']); g.fillRect(20, 60, 60, 60);
    const t = ctx(__qv.canvas(8, 8)); t.fillStyle('#ff3080'); t.fillRect(0, 0, 4, 4); t.fillRect(4, 4, 4, 4);
    g.save(); g.beginPath(); g.arc(120, 90, 25, 0, Math.PI * 2, 0); g.clip();
    g.fillStyle(3, [2, 1], []); g.fillRect(90, 60, 60, 60); g.restore();
    const ops = ['source-over', 'destination-over', 'source-atop', 'xor', 'destination-out'];
    ops.forEach((op, i) => { const x = 160 + (i % 3) * 26, y = 62 + Math.floor(i / 3) * 28;
      g.globalCompositeOperation('source-over'); g.fillStyle('#00c0a0'); g.fillRect(x, y, 16, 16);
      g.globalCompositeOperation(op); g.fillStyle('#e04040'); g.fillRect(x + 6, y + 6, 16, 16); });
    g.globalCompositeOperation('source-over'); g.globalAlpha(0.5);
    g.drawImage(1, 0, 0, 120, 60, 120, 0, 120, 60); g.globalAlpha(1);
  )JS");
}

// Text in each face with alignments and baselines around guide lines.
CANVAS_TEST(Fixtures, Text) {
  // Guides sit at half pixels, so a 1-pixel line fills exactly one column or row. Alignment and
  // baseline are set back between groups because the loops leave their last values behind.
  drawAndCompare("text", R"JS(
    g.fillStyle('#f4f0e8'); g.fillRect(0, 0, 240, 120);
    g.strokeStyle('#c0c0c0'); g.lineWidth(1); g.moveTo(120.5, 0); g.lineTo(120.5, 120); g.stroke();
    g.fillStyle('#202020');
    const fonts = ['14px sans-serif', 'bold 14px sans-serif', '14px monospace', 'bold 14px monospace',
                   'italic 16px serif'];
    const aligns = ['start', 'center', 'end', 'start', 'center'];
    fonts.forEach((f, i) => { g.font(f); g.textAlign(aligns[i]); g.fillText('Hill ' + f.split(' ').pop(), 120, 14 + i * 15); });
    g.font('bold 16px sans'); g.textAlign('start');
    ['top', 'middle', 'alphabetic', 'bottom'].forEach((b, i) => { g.textBaseline(b); g.fillText('Ag', 4 + i * 30, 100); });
    g.strokeStyle('#d04040'); g.beginPath(); g.moveTo(0, 100.5); g.lineTo(120, 100.5); g.stroke();
    g.textBaseline('alphabetic'); g.lineWidth(1); g.strokeStyle('#2060d0'); g.font('28px serif');
    g.strokeText('Echo', 140, 112);
  )JS");
}
