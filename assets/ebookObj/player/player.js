// The package's page-turning player. content/PageConfig.js sets window.QBT_BOOK; this shows the
// cover and then every page, each a whole spread (on a portrait screen, such as a phone, one half
// of a spread at a time), and plays each page's voice, the teacher reading it aloud. Plain
// script: a package is opened from disk, without network, in whatever browser the school has.
(function () {
  'use strict';

  var FLIP_MS = 650;
  var MISSING_TEXT = '找不到電子書的頁面資料（content/PageConfig.js）。';
  var BROKEN_TEXT = '電子書的頁面資料（content/PageConfig.js）格式不正確，無法顯示。';

  var input = window.QBT_INPUT;
  var body = document.body;
  var stage = document.getElementById('stage');
  var book = document.getElementById('book');
  var spread = document.getElementById('spread');
  var edgePrev = document.getElementById('edge-prev');
  var edgeNext = document.getElementById('edge-next');
  var bar = document.querySelector('.bar');
  var notice = document.getElementById('notice');
  var pageNumber = document.getElementById('page-number');
  var message = document.getElementById('message');
  var controls = document.getElementById('controls');
  var thumbs = document.getElementById('thumbs');
  var pageText = document.getElementById('page-text');
  var buttons = {
    cover: document.getElementById('go-cover'),
    prev: document.getElementById('go-prev'),
    next: document.getElementById('go-next'),
    fullscreen: document.getElementById('go-fullscreen'),
    texts: document.getElementById('go-texts'),
    reading: document.getElementById('go-read')
  };
  var speakingMark = document.getElementById('speaking');
  var TEXTS_KEY = 'qbt-show-texts';

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function element(tag, className, content) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (content !== undefined) e.textContent = content;
    return e;
  }

  // Paths in the page list are relative, "/"-separated and not encoded; names may hold # % ? and
  // the like, so every segment is encoded (which also keeps a segment from reading as a scheme).
  function fileUrl(path) {
    return path.split('/').map(encodeURIComponent).join('/');
  }

  function lastSegment(path) {
    return path.slice(path.lastIndexOf('/') + 1);
  }

  // View 0 is the cover, view k is page k of the list.
  function readBook(data) {
    if (!data || typeof data !== 'object' || !Array.isArray(data.pages)) return null;
    var cover = text(data.cover);
    var views = [{ url: cover, mini: cover, name: lastSegment(cover), number: '', label: '封面' }];
    data.pages.forEach(function (page) {
      if (!page || typeof page !== 'object') return;
      var number = text(page.pageNumber) || String(views.length);
      views.push({ url: text(page.url), mini: text(page.mini), name: text(page.pagename),
                   number: number, label: '第 ' + number + ' 頁', text: text(page.text),
                   alt: text(page.alt), decorative: page.decorative === true,
                   voice: text(page.voice), voiceSeconds: Number(page.voiceSeconds) || 0 });
    });
    var width = Number(data.width), height = Number(data.height);
    return {
      word: text(data.word),
      sound: text(data.pageFlipSound),
      views: views,
      // A picture is a whole spread: two pages of width x height side by side.
      aspect: width > 0 && height > 0 ? (2 * width) / height : 1024 / 750
    };
  }

  function showMessage(content) {
    message.textContent = content;
    message.hidden = false;
    bar.hidden = true;
    book.hidden = true;
    controls.hidden = true;
    thumbs.hidden = true;
    body.dataset.view = 'error';
  }

  var data;
  try {
    data = window.QBT_BOOK === undefined ? undefined : readBook(window.QBT_BOOK);
  } catch (e) {
    data = null;
  }
  if (data === undefined) return showMessage(MISSING_TEXT);
  if (data === null) return showMessage(BROKEN_TEXT);

  var views = data.views;
  var last = views.length - 1;
  var current = 0;
  var single = false;         // one half of a spread at a time (portrait screens)
  var side = 'left';          // the shown half in single mode
  var turn = null;            // the running flip: { overlay, animations }
  var failed = {};            // picture URLs that did not load
  var fetched = {};           // neighbour pictures already asked for
  var thumbButtons = [];

  notice.textContent = data.word;
  notice.hidden = !data.word;

  // ---- pictures ---------------------------------------------------------------------------

  function placeholder(view) {
    var box = element('div', 'page-missing');
    box.append(element('span', 'page-missing-name', view.name || view.label),
               element('span', 'page-missing-note', '圖片無法顯示'));
    return box;
  }

  // The whole spread of a view: its picture, or the placeholder once the picture failed.
  function sheet(index) {
    var view = views[index];
    var box = element('div', 'sheet');
    if (!view.url || failed[view.url]) {
      box.append(placeholder(view));
      return box;
    }
    var img = element('img', 'picture');
    // The description names the picture; a decorative one is passed over.
    img.alt = view.decorative ? '' : view.alt || view.label;
    img.draggable = false;
    img.addEventListener('error', function () {
      failed[view.url] = true;
      img.replaceWith(placeholder(view));
    });
    img.src = fileUrl(view.url);
    box.append(img);
    return box;
  }

  // One half of a view's spread, clipped: side is "left" or "right".
  function half(index, side, className) {
    var box = element('div', className + ' show-' + side);
    box.append(sheet(index));
    return box;
  }

  // Only the shown spread and its neighbours are fetched, so a long book opens at once.
  function warmUp(index) {
    for (var i = index - 1; i <= index + 1; i += 2) {
      if (i < 0 || i > last) continue;
      var url = views[i].url;
      if (!url || failed[url] || fetched[url]) continue;
      fetched[url] = true;
      var img = new Image();
      img.onerror = (function (u) { return function () { failed[u] = true; }; })(url);
      img.src = fileUrl(url);
      // Decoding ahead keeps the leaf from flashing blank when the turn starts.
      if (img.decode) img.decode().catch(function () {});
    }
  }

  // The shown spread's picture goes first; its neighbours are fetched once it is in.
  function showSpread(index) {
    var box = single && index > 0 ? half(index, side, 'half single-half') : sheet(index);
    spread.textContent = '';
    spread.appendChild(box);
    var img = box.querySelector('img');
    if (!img || img.complete) return warmUp(index);
    var next = function () { if (current === index) warmUp(index); };
    img.addEventListener('load', next);
    img.addEventListener('error', next);
  }

  // ---- turning ----------------------------------------------------------------------------

  var sound = null;
  if (data.sound) {
    sound = new Audio();
    sound.preload = 'auto';
    sound.src = fileUrl(data.sound);
  }

  function playSound() {
    if (!sound) return;
    try {
      sound.currentTime = 0;
      var played = sound.play();
      // Autoplay policy or no audio device: the turn goes on silently.
      if (played && played.catch) played.catch(function () {});
    } catch (e) { /* as above */ }
  }

  function reducedMotion() {
    return window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  function endTurn() {
    var t = turn;
    if (!t) return;
    turn = null;
    t.animations.forEach(function (a) { a.cancel(); });
    t.overlay.remove();
    delete body.dataset.turning;
  }

  // The target spread is put in place at once; a leaf made of the old spread's half (front) and
  // the new spread's other half (back) turns over it about the spine.
  function animateTurn(from, to) {
    var forward = to > from;
    var overlay = element('div', 'flip');
    overlay.setAttribute('aria-hidden', 'true');
    // The half of the old spread that the leaf has not covered yet.
    overlay.append(half(from, forward ? 'left' : 'right', 'half'));
    var leaf = element('div', 'leaf ' + (forward ? 'leaf-forward' : 'leaf-backward'));
    var front = half(from, forward ? 'right' : 'left', 'face face-front');
    var back = half(to, forward ? 'left' : 'right', 'face face-back');
    var frontShade = element('div', 'shade');
    var backShade = element('div', 'shade');
    front.append(frontShade);
    back.append(backShade);
    leaf.append(front, back);
    overlay.append(leaf);
    book.insertBefore(overlay, edgePrev);

    var timing = { duration: FLIP_MS, easing: 'cubic-bezier(0.4, 0.1, 0.3, 1)', fill: 'forwards' };
    var angle = forward ? -180 : 180;
    var animations = [
      leaf.animate([{ transform: 'rotateY(0deg)' }, { transform: 'rotateY(' + angle + 'deg)' }], timing),
      frontShade.animate([{ opacity: 0 }, { opacity: 0.5 }], timing),
      backShade.animate([{ opacity: 0.5 }, { opacity: 0 }], timing)
    ];
    turn = { overlay: overlay, animations: animations };
    body.dataset.turning = 'true';
    animations[0].finished.then(function () {
      if (turn && turn.overlay === overlay) endTurn();
    }, function () { /* cancelled by a newer turn */ });
  }

  // A place in the book as one number: the view in spread mode; in single mode 0 for the cover,
  // then two places (left, right) for every spread.
  function place() {
    return single && current > 0 ? 2 * current - (side === 'left' ? 1 : 0) : current;
  }

  function lastPlace() {
    return single ? 2 * last : last;
  }

  // quiet: no turn sound (the half-turn made while a voice reads on).
  function turnTo(index, toSide, quiet) {
    index = Math.max(0, Math.min(last, index));
    toSide = toSide || 'left';
    // A turn during a turn: the old one is finished at once, then the new one starts from there.
    endTurn();
    if (index === current && (!single || index === 0 || toSide === side)) return;
    var from = current;
    current = index;
    side = toSide;
    fit();
    showSpread(index);
    showState();
    if (!quiet) playSound();
    voiceAfterTurn();
    if (reducedMotion() || !book.animate) return;
    if (single) {
      var fade = spread.animate([{ opacity: 0.25 }, { opacity: 1 }], { duration: 220 });
      turn = { overlay: element('div'), animations: [fade] };
      body.dataset.turning = 'true';
      fade.finished.then(function () { if (turn && turn.animations[0] === fade) endTurn(); },
                         function () {});
    } else {
      animateTurn(from, index);
    }
  }

  // One place forward (+1) or back (-1).
  function step(direction) {
    var p = Math.max(0, Math.min(lastPlace(), place() + direction));
    if (!single) return turnTo(p);
    turnTo(Math.ceil(p / 2), p % 2 === 1 ? 'left' : 'right');
  }

  // ---- what is shown around the book ----------------------------------------------------

  function showState() {
    var view = views[current];
    body.dataset.view = current === 0 ? 'cover' : String(current);
    if (single && current > 0) body.dataset.side = side;
    else delete body.dataset.side;
    var halfName = single && current > 0 ? (side === 'left' ? '（左）' : '（右）') : '';
    pageNumber.textContent =
      current === 0 ? '封面' : view.label + halfName + '／共 ' + last + ' 頁';
    buttons.cover.disabled = current === 0;
    buttons.prev.disabled = place() === 0;
    buttons.next.disabled = place() === lastPlace();
    edgePrev.hidden = buttons.prev.disabled;
    edgeNext.hidden = buttons.next.disabled;
    thumbButtons.forEach(function (b, i) {
      if (i === current) b.setAttribute('aria-current', 'page');
      else b.removeAttribute('aria-current');
    });
    revealThumb(thumbButtons[current]);
    var words = view.text || '';
    pageText.textContent = words;
    pageText.hidden = !showTexts || !words.trim();
  }

  // ---- the pages' texts: shown under the book while the reader wants them ----------------

  var anyText = views.some(function (v) { return v.text && v.text.trim(); });
  var showTexts = true;
  try { showTexts = window.localStorage.getItem(TEXTS_KEY) !== 'off'; } catch (e) { /* none */ }

  function setTexts(shown) {
    showTexts = shown;
    buttons.texts.setAttribute('aria-pressed', shown ? 'true' : 'false');
    try { window.localStorage.setItem(TEXTS_KEY, shown ? 'on' : 'off'); } catch (e) { /* none */ }
    showState();
  }

  function revealThumb(button) {
    if (!button || thumbs.hidden) return;
    var left = Math.max(0, button.offsetLeft - (thumbs.clientWidth - button.offsetWidth) / 2);
    // A long jump scrolls at once: gliding past every thumbnail would fetch them all.
    var near = Math.abs(left - thumbs.scrollLeft) <= thumbs.clientWidth;
    thumbs.scrollTo({ left: left, behavior: near && !reducedMotion() ? 'smooth' : 'auto' });
  }

  function thumbPlaceholder(view) {
    return element('span', 'thumb-missing', view.number || view.label);
  }

  function buildThumbs() {
    views.forEach(function (view, index) {
      var button = element('button', 'thumb');
      button.type = 'button';
      button.title = view.label;
      if (view.mini) {
        var img = element('img');
        img.alt = '';
        img.width = 120;
        img.height = 88;
        img.loading = 'lazy';
        img.draggable = false;
        img.addEventListener('error', function () { img.replaceWith(thumbPlaceholder(view)); });
        img.src = fileUrl(view.mini);
        button.append(img);
      } else {
        button.append(thumbPlaceholder(view));
      }
      button.append(element('span', 'thumb-label', index === 0 ? '封面' : view.number));
      input.onPress(button, function () { turnTo(index); });
      thumbButtons.push(button);
      thumbs.append(button);
    });
  }

  // The spread (or its half) keeps its proportions and fills as much of the stage as it can. A
  // portrait stage shows one half at a time: a spread would use only a strip of a phone.
  function fit() {
    var margin = 12;
    var width = Math.max(0, stage.clientWidth - 2 * margin);
    var height = Math.max(0, stage.clientHeight - 2 * margin);
    var portrait = width < height;
    if (portrait !== single) {
      var wasSingle = single;
      single = portrait;
      book.classList.toggle('single', single);
      // The same place in the other mode: a half shows its spread, a spread its left half.
      if (wasSingle !== single && current > 0) side = 'left';
      if (spread.firstChild) {
        showSpread(current);
        showState();
      }
    }
    var aspect = single && current > 0 ? data.aspect / 2 : data.aspect;
    if (width / height > aspect) width = height * aspect;
    else height = width / aspect;
    book.style.width = Math.floor(width) + 'px';
    book.style.height = Math.floor(height) + 'px';
    book.style.setProperty('--depth', Math.round(Math.max(width, 400) * 3) + 'px');
  }

  // ---- the pages' voices: the teacher reading each page aloud ----------------------------
  //
  // A voice reads a whole picture (both halves of its spread). It starts once the turn sound is
  // over and stops when another picture opens. 自動朗讀 turns to the next picture at the end of
  // each voice; on a portrait screen it shows the right half when the voice is half way.

  var VOICE_WAIT_MS = 4000;       // a picture without a voice stays this long while reading on
  var TURN_SOUND_MAX_MS = 900;    // a voice waits for the turn sound, never longer than this
  var GESTURES = ['keydown', 'mousedown', 'pointerup', 'touchend', 'click'];

  var anyVoice = views.some(function (v) { return !!v.voice; });
  var voice = new Audio();
  voice.preload = 'auto';
  var heard = false;      // a tap, click or key came: browsers refuse sound before one
  var reading = false;    // 自動朗讀 is on
  var voiceView = -1;     // the picture the voice belongs to
  var active = false;     // its voice was started and has not paused, ended or failed
  var voiceDone = false;  // its voice was heard to the end, could not play, or there is none
  var begun = false;      // its voice was started at least once
  var halfShown = false;  // the right half came at the middle of the voice
  var starting = 0;       // timer: the voice waits for the turn sound
  var waiting = 0;        // timer: a picture's stay without a voice
  var waitUntil = 0;
  var waitLeft = 0;       // what was left of that stay when reading paused
  var plays = 0;          // real starts, so that a late answer to an older play() is ignored

  function showSpeaking() {
    var on = active && voiceView === current;
    if (on) body.dataset.speaking = String(current);
    else delete body.dataset.speaking;
    speakingMark.hidden = !on;
    thumbButtons.forEach(function (b, i) { b.classList.toggle('speaking', on && i === current); });
  }

  function setReading(on) {
    reading = on;
    buttons.reading.setAttribute('aria-pressed', on ? 'true' : 'false');
  }

  function stopVoice() {
    clearTimeout(starting);
    clearTimeout(waiting);
    starting = waiting = 0;
    active = false;
    if (!voice.paused) voice.pause();
    showSpeaking();
  }

  // On to the next picture (byPlace: the next half on a portrait screen); reading stops at the end.
  function onward(byPlace) {
    if (byPlace ? place() >= lastPlace() : current >= last) return setReading(false);
    if (byPlace) step(1);
    else turnTo(current + 1, 'left');
  }

  function stay(ms) {
    clearTimeout(waiting);
    waitLeft = 0;
    waitUntil = Date.now() + ms;
    waiting = setTimeout(function () { waiting = 0; onward(true); }, ms);
  }

  // No sound device, a refused or a damaged file: the page is silent, the book goes on.
  function silent() {
    active = false;
    voiceDone = true;
    showSpeaking();
    if (reading) stay(VOICE_WAIT_MS);
  }

  function playVoice(fromStart) {
    clearTimeout(starting);
    starting = 0;
    var url = fileUrl(views[voiceView].voice);
    if (voice.getAttribute('src') !== url) voice.src = url;
    else if (fromStart || voice.ended) voice.currentTime = 0;
    voice.muted = false;
    active = begun = true;
    var attempt = ++plays;
    showSpeaking();
    try {
      var played = voice.play();
      if (played && played.catch) {
        played.catch(function () { if (attempt === plays && active) silent(); });
      }
    } catch (e) {
      silent();
    }
  }

  // The turn sound's end starts the voice (see its 'ended' below); a sound that never ends, or
  // never started, holds it up no longer than the bound.
  function afterTurnSound() {
    var wait = sound && !sound.paused && !sound.ended ? TURN_SOUND_MAX_MS : 0;
    starting = setTimeout(function () { playVoice(true); }, wait);
  }

  function openVoice(index) {
    stopVoice();
    voiceView = index;
    voiceDone = !views[index].voice;
    begun = halfShown = false;
    waitLeft = 0;
    if (!heard) return;
    if (!voiceDone) afterTurnSound();
    else if (reading) stay(VOICE_WAIT_MS);
  }

  function voiceAfterTurn() {
    if (voiceView !== current) openVoice(current);
    else if (reading && voiceDone) stay(VOICE_WAIT_MS);  // the other half of a silent picture
  }

  function startReading() {
    heard = true;  // the reader asked for sound
    setReading(true);
    if (current === 0) return stay(0);
    if (!views[current].voice) return stay(waitLeft || VOICE_WAIT_MS);
    if (starting || active) return;  // its end turns the page
    playVoice(voiceDone || !begun);  // on from where it paused, or the page once more
  }

  function pauseReading() {
    setReading(false);
    if (waiting) waitLeft = Math.max(0, waitUntil - Date.now());
    clearTimeout(waiting);
    clearTimeout(starting);
    waiting = starting = 0;
    if (active) {
      active = false;
      voice.pause();
    }
    showSpeaking();
  }

  // The first gesture lets sound play. Safari lets an element play later only if it was started
  // during one, so the voice element is started (muted) here once.
  function unlock(event) {
    if (heard || !event.isTrusted || event.key === 'Escape') return;
    heard = true;
    GESTURES.forEach(function (type) { window.removeEventListener(type, unlock, true); });
    if (!voice.getAttribute('src')) {
      voice.src = fileUrl(views.filter(function (v) { return v.voice; })[0].voice);
    }
    voice.muted = true;
    var attempt = plays;
    var unmute = function () {
      if (attempt === plays && !active) voice.pause();
      voice.muted = false;
    };
    try {
      var primed = voice.play();
      if (primed && primed.then) primed.then(unmute, unmute);
    } catch (e) {
      voice.muted = false;
    }
    openVoice(current);
  }

  voice.addEventListener('ended', function () {
    if (!active) return;
    active = false;
    voiceDone = true;
    showSpeaking();
    if (reading) onward(false);
  });
  voice.addEventListener('error', function () { if (active) silent(); });
  voice.addEventListener('timeupdate', function () {
    if (!active || !reading || !single || side !== 'left' || halfShown) return;
    var length = voice.duration || views[current].voiceSeconds;
    if (length && voice.currentTime >= length / 2) {
      halfShown = true;
      turnTo(current, 'right', true);
    }
  });
  if (sound) {
    sound.addEventListener('ended', function () { if (starting) playVoice(true); });
  }

  // ---- start ------------------------------------------------------------------------------

  buildThumbs();
  buttons.texts.hidden = !anyText;
  buttons.texts.setAttribute('aria-pressed', showTexts ? 'true' : 'false');
  buttons.reading.hidden = !anyVoice;
  book.hidden = false;
  fit();
  showSpread(0);
  showState();

  if (window.ResizeObserver) new ResizeObserver(fit).observe(stage);
  else window.addEventListener('resize', fit);
  input.attach({
    book: book, stage: stage, thumbs: thumbs, fullscreen: buttons.fullscreen,
    step: step, first: function () { turnTo(0); }, end: function () { turnTo(last, 'right'); }
  });
  input.onPress(buttons.cover, function () { turnTo(0); });
  input.onPress(buttons.prev, function () { step(-1); });
  input.onPress(buttons.next, function () { step(1); });
  input.onPress(buttons.texts, function () { setTexts(!showTexts); });
  input.onPress(buttons.reading, function () {
    if (reading) pauseReading();
    else startReading();
  });
  if (anyVoice) {
    GESTURES.forEach(function (type) { window.addEventListener(type, unlock, true); });
  }
})();
