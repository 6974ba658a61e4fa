-- wrk script for the place-search benchmark: each request asks for one of a set of names,
-- whole, as a prefix or without diacritics, as people type them.
local queries = { "Bergen", "Oslo", "alesund", "Tromso", "Trondh", "Stavanger", "Kristiansand", "Bodø",
                  "Hafjell", "Lillehammer", "Paris", "Berl", "New York", "Sandnes", "Hamar", "Gjøvik",
                  "Molde", "Narvik", "Alta", "Kirkenes" }
local i = 0
request = function()
  i = i + 1
  local q = queries[(i % #queries) + 1]:gsub(" ", "+")
  return wrk.format("GET", "/search?q=" .. q .. "&format=json&limit=1")
end
