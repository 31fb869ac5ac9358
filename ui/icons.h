#pragma once

#include <QIcon>

// The suite's own icons, drawn in one style: rounded shapes, the warm palette, a dark outline.
namespace qbt::icons {

QIcon folder();    // an e-book's picture folder
QIcon pictures();  // a stack of photographs
QIcon preview();   // a play symbol on a page
QIcon book();      // an open book

}  // namespace qbt::icons
