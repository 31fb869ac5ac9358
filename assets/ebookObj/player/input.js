// Keys, clicks, swipes, the wheel and the fullscreen button of the package's player
// (player.js): they only say where to go, through the functions given to attach().
window.QBT_INPUT = (function () {
  'use strict';

  var EDGE = 0.3;          // outer share of each side that turns on a click
  var WHEEL_STEP = 50;     // one wheel notch is 53 to 120 pixels depending on the system

  var book, thumbs, step, first, end;  // given by attach()

  function fullscreenElement() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  }

  function toggleFullscreen() {
    var root = document.documentElement;
    try {
      var result = fullscreenElement()
        ? (document.exitFullscreen || document.webkitExitFullscreen).call(document)
        : (root.requestFullscreen || root.webkitRequestFullscreen).call(root);
      if (result && result.catch) result.catch(function () {});
    } catch (e) { /* no Fullscreen API: the browser's own F11 remains */ }
  }

  // A click with the mouse or a finger leaves no focus behind, so that Space and Enter go on
  // turning pages instead of pressing the clicked button again; the keyboard keeps its focus.
  function onPress(button, action) {
    button.addEventListener('click', function (event) {
      if (event.detail) button.blur();
      action();
    });
  }

  function turnKey(event, direction) {
    event.preventDefault();
    step(direction);
  }

  function onKey(event) {
    if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    var target = event.target;
    // A focused button answers Space and Enter itself.
    if ((event.key === ' ' || event.key === 'Enter') && target.closest && target.closest('button')) return;
    switch (event.key) {
      case 'ArrowRight': case 'ArrowDown': case 'PageDown': return turnKey(event, 1);
      case ' ': case 'Spacebar': return turnKey(event, event.shiftKey ? -1 : 1);
      case 'ArrowLeft': case 'ArrowUp': case 'PageUp': return turnKey(event, -1);
      case 'Home': event.preventDefault(); return first();
      case 'End': event.preventDefault(); return end();
      case 'f': case 'F':
        event.preventDefault();
        if (!event.repeat) toggleFullscreen();
        return;
      default: return;
    }
  }

  // A horizontal swipe turns; the click that may follow it must not turn again.
  var press = null;
  var swiped = false;

  function onPointerDown(event) {
    if (!event.isPrimary) { press = null; return; }  // a second finger: a pinch, not a swipe
    if (event.button > 0) return;
    swiped = false;
    press = { id: event.pointerId, x: event.clientX, y: event.clientY };
  }

  function onPointerUp(event) {
    if (!press || event.pointerId !== press.id) return;
    var dx = event.clientX - press.x, dy = event.clientY - press.y;
    press = null;
    if (Math.abs(dx) >= Math.max(30, book.clientWidth * 0.05) && Math.abs(dx) > 1.5 * Math.abs(dy)) {
      swiped = true;
      step(dx < 0 ? 1 : -1);
    }
  }

  function onBookClick(event) {
    if (swiped) {
      swiped = false;
      return;
    }
    var box = book.getBoundingClientRect();
    var x = (event.clientX - box.left) / box.width;
    if (x < EDGE) step(-1);
    else if (x > 1 - EDGE) step(1);
  }

  function wheelPixels(event, delta) {
    return delta * (event.deltaMode === 1 ? 40 : event.deltaMode === 2 ? 800 : 1);
  }

  var wheelSum = 0;
  var wheelQuiet = 0;
  var wheelDone = false;

  function onWheel(event) {
    if (event.ctrlKey) return;  // the browser's zoom
    event.preventDefault();
    var raw = Math.abs(event.deltaY) >= Math.abs(event.deltaX) ? event.deltaY : event.deltaX;
    var delta = wheelPixels(event, raw);
    if (delta * wheelSum < 0) wheelSum = 0;
    wheelSum += delta;
    clearTimeout(wheelQuiet);
    wheelQuiet = setTimeout(function () { wheelSum = 0; wheelDone = false; }, 250);
    if (!wheelDone && Math.abs(wheelSum) >= WHEEL_STEP) {
      wheelDone = true;  // one turn per wheel gesture (a trackpad flick goes on for a second)
      var direction = wheelSum > 0 ? 1 : -1;
      wheelSum = 0;
      step(direction);
    }
  }

  // Over the strip the wheel scrolls the strip.
  function onThumbsWheel(event) {
    if (event.ctrlKey || Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
    event.preventDefault();
    thumbs.scrollLeft += wheelPixels(event, event.deltaY);
  }

  // to: { book, stage, thumbs, fullscreen (button), step(direction), first(), end() }
  function attach(to) {
    book = to.book;
    thumbs = to.thumbs;
    step = to.step;
    first = to.first;
    end = to.end;
    document.addEventListener('keydown', onKey);
    book.addEventListener('pointerdown', onPointerDown);
    book.addEventListener('pointerup', onPointerUp);
    book.addEventListener('pointercancel', function () { press = null; });
    book.addEventListener('click', onBookClick);
    to.stage.addEventListener('wheel', onWheel, { passive: false });
    thumbs.addEventListener('wheel', onThumbsWheel, { passive: false });
    var button = to.fullscreen;
    onPress(button, toggleFullscreen);
    button.hidden = !(document.fullscreenEnabled || document.webkitFullscreenEnabled);
    function onFullscreenChange() {
      button.textContent = fullscreenElement() ? '離開全螢幕' : '全螢幕';
    }
    document.addEventListener('fullscreenchange', onFullscreenChange);
    document.addEventListener('webkitfullscreenchange', onFullscreenChange);
  }

  return { attach: attach, onPress: onPress };
})();
