// A push button that screen readers know as a toggle: checkable, and checked while the
// window says it is on (the Mute button, pressed while muted). The button itself stays
// an ordinary button, so a click runs its handler and nothing else changes its look.
#pragma once

class QPushButton;

// Marks the button as a toggle for screen readers (once per button).
void ExposeAsToggle(QPushButton* button);
// Tells screen readers whether it is on.
void SetToggleOn(QPushButton* button, bool on);
