# Idioms: one common construct per line, timed in milliseconds (the nearest Python idiom to each).
import time, math, copy
t0=time.perf_counter()
def tick(name):
    global t0
    t1=time.perf_counter(); print(name, int(1000*(t1-t0))); t0=time.perf_counter()
n=0; words=["alpha","beta","gamma","delta"]
for i in range(1,300001):
    w=words[i%4]
    if w=="alpha": n+=1
    elif w=="beta": n+=2
    elif w=="gamma": n+=3
tick("switch-str")
n=0
for i in range(1,1000001):
    if i%15==0: n+=15
    elif i%5==0: n+=5
    elif i%3==0: n+=3
    else: n+=1
tick("case")
m={i:i*2 for i in range(1,1001)}
s=0
for _ in range(300):
    for k,v in m.items(): s+=v
tick("map-foreach")
for _ in range(100):
    b=list(range(1,10001)); b=[x for x in b if x%2==0]
tick("remove-each")
st="ab"*100000; c=0
for _ in range(5):
    for ch in st:
        if ch=="a": c+=1
tick("walk-string")
c=0
for i in range(1,200001):
    try:
        x = 1/0 if i%2==0 else i
    except ZeroDivisionError: c+=1
tick("try-error")
for _ in range(200000): s="x="+str(12)+" y="+str(3.5)+" z="+"abc"
tick("rejoin")
mtx=[[i*j for j in range(1,101)] for i in range(1,101)]
s=0
for _ in range(30):
    for r in mtx:
        for x in r: s+=x
tick("matrix-sum")
for _ in range(20):
    b=[]
    for i in range(1,5001): b.insert(0,i)
tick("insert-head")
for _ in range(20):
    b=[str(i*7919%10007) for i in range(1,10001)]; b.sort()
tick("sort-strings")
def f(a,twice=False): return a*2 if twice else a
s=0
for i in range(1,500001): s+=f(i,True)+f(i)
tick("refinement")
class Acc:
    def __init__(self): self.total=0
    def add(self,x): self.total+=x
acc=Acc()
for i in range(1,500001): acc.add(i)
tick("method")
txt="".join("key%d=%d\n"%(i,i*3) for i in range(1,20001))
cnt=0
for _ in range(5):
    for line in txt.splitlines():
        k,v=line.split("=",1); cnt+=1
tick("parse-lines")
blk=[]
for i in range(1,10001): blk+= [i,"s",1.5]
for _ in range(10): x=eval(repr(blk))
tick("mold-load")
s="hello world "*2000
for _ in range(50): t=s.replace("world","there")
tick("replace")
for _ in range(300000): b=[1+2,"x",3*4]
tick("reduce")
b=[str(i) for i in range(1,1001)]; c=0
for i in range(1,3001):
    if str(i) in b: c+=1
tick("find-block")
for _ in range(200000): t="  Hello There  ".strip(); u=t.upper()
tick("trim-upper")
s=0
for i in range(1,300001): s+=int(str(i))
tick("to-int-str")
b=[[i*7919%10007,i] for i in range(1,30001)]
b.sort(key=lambda x:x[0])
tick("sort-compare")
g=[[0]*200 for _ in range(200)]
for _ in range(10):
    for i in range(200):
        for j in range(200): g[i][j]=g[i][j]+i+j+2
tick("grid-paths")
s="abc,def;"*20000; c=0
for _ in range(10):
    p=s.find(",")
    while p>=0: c+=1; p=s.find(",",p+1)
tick("find-loop")
c=0
for _ in range(10):
    p=0
    while p<len(s): w=s[p:p+3]; c+=len(w); p+=4
tick("copy-part")
kv={("k%d"%i):i for i in range(1,201)}; ks=list(kv.keys()); c=0
for _ in range(200):
    for k in ks: c+=kv[k]
tick("select-block")
b=list(range(1,100001)); c=0
for _ in range(5):
    for x in b: c+=x
tick("forall")
c=0
for _ in range(10):
    i=0
    while True:
        i+=1; c+=i
        if i>=100000: break
tick("until")
for _ in range(20):
    b=[i%1000 for i in range(1,20001)]; u=list(dict.fromkeys(b))
tick("unique")
c=0
for i in range(1,200001): c+=int(str(i))
tick("load-num")
def f(x):
    y=x*2
    return y-1 if y>10 else y+1
c=0
for i in range(1,1000001): c+=f(i)
tick("func-calls")
def fib(n): return n if n<2 else fib(n-1)+fib(n-2)
fib(25)
tick("fib25")
for _ in range(5):
    ps=[]
    for i in range(1,100001): ps.append([i,i*2])
tick("pairs")
s=bytearray(b"a"*100000)
for _ in range(10):
    for i in range(len(s)): s[i]=98
tick("str-poke")
m={i:i for i in range(1,50001)}; c=0
for _ in range(5):
    for i in range(1,50001): c+=m[i]
tick("map-int-paths")
cmds=[]
for i in range(1,10001): cmds+= [('move',i),('turn',i*2)]
c=0
for _ in range(20):
    for k,n in cmds:
        if k=='move': c+=n
        else: c-=n
tick("parse-block")
nested=[[i,[1,2,3],"x"] for i in range(1,1001)]
for _ in range(50): x=copy.deepcopy(nested)
tick("copy-deep")
for _ in range(100000): x=['a',1+2,['b',3*4]]
tick("compose-deep")
for _ in range(20):
    s=""
    for i in range(2000): s="ab"+s
tick("str-insert-head")
def tree_sum(t): return tree_sum(t[0])+tree_sum(t[1]) if isinstance(t,list) else t
def mk(d): return 1 if d==0 else [mk(d-1),mk(d-1)]
t=mk(16)
for _ in range(5): tree_sum(t)
tick("tree-recursion")
c=0
for i in range(1,500001):
    r=i%8
    if r==0: c+=1
    elif r==1: c+=2
    elif r==2: c+=3
    elif r==3: c+=4
    elif r==4: c+=5
    elif r==5: c+=6
    elif r==6: c+=7
    else: c+=8
tick("switch-int")
class Pt:
    def __init__(s,x,y): s.x=x; s.y=y
    def len(s): return s.x*s.x+s.y*s.y
c=0
for i in range(1,200001): p=Pt(i,i); c+=p.len()
tick("obj-make-method")
recs=[["n%d"%(i*7919%10007),i] for i in range(1,20001)]
recs.sort(key=lambda r:r[0])
tick("sort-by-str")
def dist(x1,y1,x2,y2): return math.sqrt((x2-x1)**2+(y2-y1)**2)
c=0.0
for i in range(1,300001): c+=dist(0.0,0.0,float(i),1.0)
tick("float-func")
for _ in range(50000): s=" ".join(str(v) for v in [1,2,3,"a","b"])
tick("form-block")
b=list(range(1,5001)); c=0
for i in range(1,5001):
    if i in b: c+=1
tick("find-int")
m={}; words=["a","b","c","d","e","f","g"]
for i in range(1,300001):
    w=words[i%7]
    m[w]=m.get(w,0)+1
tick("map-count")
b=list(range(1,100001)); i=0; c=0
while i < len(b): c+=b[i]; i+=1
tick("while-pick")
c=0
for i in range(1,100001):
    s=str(i)
    if s==s[::-1]: c+=1
tick("palindrome")
