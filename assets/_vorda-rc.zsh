#compdef vorda-rc
_arguments '1: :(start stop status new handoff label kill resume kill-stale attach open disable-qx-squad install search)'
