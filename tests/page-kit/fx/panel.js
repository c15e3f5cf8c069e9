// Controls built as plain elements, the way the widgets lay them out: a
// section holding only a button, a section with a readout and an XY pad,
// and a screen section.
QV.define({
  kind: 'effect',
  title: 'Panel',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    const body = document.querySelector('.device .body');
    function section(label) {
      const sec = document.createElement('div');
      sec.className = 'sec';
      if (label) {
        const lab = document.createElement('div');
        lab.className = 'sec-label';
        lab.textContent = label;
        sec.appendChild(lab);
      }
      const grid = document.createElement('div');
      grid.className = 'sec-grid';
      sec.appendChild(grid);
      body.appendChild(sec);
      return grid;
    }
    function ctl(grid, label) {
      const wrap = document.createElement('div');
      wrap.className = 'ctl';
      if (label) {
        const lbl = document.createElement('div');
        lbl.className = 'lbl';
        lbl.textContent = label;
        wrap.appendChild(lbl);
      }
      grid.appendChild(wrap);
      return wrap;
    }
    globalThis.__pressed = 0;
    const tools = section(' Tools ');
    const btn = document.createElement('button');
    btn.className = 'btn';
    btn.textContent = ' Clear\tall ';
    btn.addEventListener('click', () => globalThis.__pressed++);
    ctl(tools, 'Wipe').appendChild(btn);

    const info = section('Info');
    const ro = document.createElement('div');
    ro.className = 'readout';
    ro.textContent = '12 ms';
    ctl(info, 'Lag').appendChild(ro);
    const pad = ctl(info, 'Pad');
    pad.classList.add('xy-ctl');

    const scr = document.createElement('div');
    scr.className = 'sec screen-sec';
    const holder = document.createElement('div');
    holder.className = 'screen';
    holder.appendChild(document.createElement('canvas'));
    scr.appendChild(holder);
    body.appendChild(scr);

    globalThis.__addLate = function () {
      const late = section('Late');
      const b = document.createElement('button');
      b.className = 'btn';
      b.textContent = 'Later';
      b.addEventListener('click', () => globalThis.__pressed += 10);
      ctl(late, '').appendChild(b);
    };
  },
});
