// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>

class QWidget;

enum class Dock { None, Left, Bottom, Client };

// Places a control at its rectangle in the parent and remembers its docking.
void Place(QWidget *control, QRect rect, Dock dock = Dock::None);

// Lays out the docked children of parent, and of every panel below it: those
// docked bottom first, then left, then client, inside the parent's bevel;
// undocked children keep their rectangles.
void DockChildren(QWidget *parent);
