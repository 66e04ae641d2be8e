# highlight.js as Debian ships it registers 185 languages in one 850 KB
# file. The pages need the core and the languages a coding session shows,
# so vorda_highlight_subset() writes OUTPUT with the core, those languages
# and the library's licence (BSD-3-Clause) at its head.
function(vorda_highlight_subset source output)
  file(READ ${source} text)
  set(marker "hljs.registerLanguage(\"")
  string(FIND "${text}" "${marker}" first)
  if(first LESS 0)
    message(FATAL_ERROR "${source}: no hljs.registerLanguage call found")
  endif()
  string(SUBSTRING "${text}" 0 ${first} kept)
  set(languages bash cmake cpp cs css diff dockerfile go ini java javascript
      json kotlin less lua makefile markdown nginx perl php plaintext
      powershell properties python r ruby rust scala scss shell sql swift
      typescript xml yaml)
  foreach(lang ${languages})
    string(FIND "${text}" "${marker}${lang}\"" at)
    if(at LESS 0)
      message(FATAL_ERROR "${source}: highlight.js has no language ${lang}")
    endif()
    string(LENGTH "${marker}" skip)
    math(EXPR from "${at} + ${skip}")
    string(SUBSTRING "${text}" ${from} -1 rest)
    string(FIND "${rest}" "${marker}" next)
    if(next LESS 0)
      string(SUBSTRING "${text}" ${at} -1 part)
    else()
      math(EXPR length "${next} + ${skip}")
      string(SUBSTRING "${text}" ${at} ${length} part)
    endif()
    string(APPEND kept "${part}")
  endforeach()
  set(licence "/*! highlight.js 9.18.5 (Debian libjs-highlight.js), core and a subset of its languages.
 Copyright (c) 2006-2017, Ivan Sagalaev and highlightjs contributors. All rights reserved.
 Redistribution and use in source and binary forms, with or without
 modification, are permitted provided that the following conditions are met:
     * Redistributions of source code must retain the above copyright
       notice, this list of conditions and the following disclaimer.
     * Redistributions in binary form must reproduce the above copyright
       notice, this list of conditions and the following disclaimer in the
       documentation and/or other materials provided with the distribution.
     * Neither the name of highlight.js nor the names of its contributors
       may be used to endorse or promote products derived from this software
       without specific prior written permission.
 THIS SOFTWARE IS PROVIDED BY THE REGENTS AND CONTRIBUTORS ``AS IS'' AND ANY
 EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED
 WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE
 DISCLAIMED. IN NO EVENT SHALL THE REGENTS AND CONTRIBUTORS BE LIABLE FOR ANY
 DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES
 (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES;
 LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND
 ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT
 (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS
 SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE. */
")
  file(WRITE ${output}.tmp "${licence}${kept}\n")
  file(COPY_FILE ${output}.tmp ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.tmp)
endfunction()
