# vorda-rc bash completions
_vorda_rc_complete() { COMPREPLY=($(compgen -W "start stop status new handoff label kill resume kill-stale attach open disable-qx-squad install search" -- "${COMP_WORDS[COMP_CWORD]}")); }
complete -F _vorda_rc_complete vorda-rc
